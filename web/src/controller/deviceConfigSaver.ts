// The delayed write of the device configuration: many quick changes make
// one write 400 ms after the last; a close writes a pending one at once.
export const CONFIG_WRITE_DELAY_MS = 400;

export class DelayedWriter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> = Promise.resolve();

  constructor(private readonly write: () => Promise<void>, private readonly delayMs = CONFIG_WRITE_DELAY_MS) {}

  get pending(): boolean {
    return this.timer !== null;
  }

  soon(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), this.delayMs);
  }

  // Writes a pending change now and waits for any write under way.
  flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
      this.running = this.running.then(() => this.write()).catch((error: unknown) => {
        console.warn('[配置] 保存配置失败：', error);
      });
    }
    return this.running;
  }
}
