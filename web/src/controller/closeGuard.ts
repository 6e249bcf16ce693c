// Closing the window: the request is held while anything unsaved is dealt
// with, so no close path loses a recording, a delayed configuration write or
// a pool autosave. Unsaved track changes refuse the first request and ask.
import type { CloseRequest } from '../bridge/desktop.ts';

// Work that must be finished before the window goes: stop and finish a
// recording, write a pending configuration or pool. Each runs once per close.
export type CloseFlush = () => Promise<unknown>;

export const CLOSE_FLUSH_LIMIT_MS = 4000;
export const DESTROY_AFTER_MS = 600;
export const UNSAVED_CLOSE_WARNING = '有未保存的赛道改动：请在弹窗里选择「保存」或「放弃改动」后再关闭';
export const UNSAVED_CLOSE_TEXT = '窗口关闭后，这些未保存的赛道改动会丢失。';

export interface CloseGuardDeps {
  hasUnsavedChanges(): boolean;
  confirmDiscard(text: string, action: () => void): void;
  notify(text: string, level: 'warn' | 'err'): void;
  closeWindow(): Promise<unknown>;
  destroyWindow(): Promise<unknown>;
  errorText(error: unknown): string;
  later(run: () => void, ms: number): void;
  // Resolves after ms (a timer); the flushes get no longer than that.
  wait(ms: number): Promise<void>;
  flushLimitMs?: number;
}

export class CloseGuard {
  private closing = false;
  private readonly flushes: { name: string; run: CloseFlush }[] = [];

  constructor(private readonly deps: CloseGuardDeps) {}

  get isClosing(): boolean {
    return this.closing;
  }

  addFlush(name: string, run: CloseFlush): void {
    this.flushes.push({ name, run });
  }

  // The framework destroys the window after this returns unless the request
  // was prevented; only a decided close passes.
  handleCloseRequest(request: CloseRequest): void {
    if (this.closing) return;
    request.preventDefault();
    if (this.deps.hasUnsavedChanges()) {
      this.deps.notify(UNSAVED_CLOSE_WARNING, 'warn');
      this.deps.confirmDiscard(UNSAVED_CLOSE_TEXT, () => void this.closeForGood());
      return;
    }
    void this.closeForGood();
  }

  async closeForGood(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    await this.flushAll();
    try {
      await this.deps.closeWindow();
    } catch (error) {
      this.deps.notify(`关闭窗口失败：${this.deps.errorText(error)}`, 'err');
    }
    this.deps.later(() => {
      this.deps.destroyWindow().catch((error: unknown) => {
        this.closing = false;
        this.deps.notify(`关闭窗口失败：${this.deps.errorText(error)}`, 'err');
      });
    }, DESTROY_AFTER_MS);
  }

  // Every flush runs at once; a slow or failing one is logged and never
  // keeps the window open past the limit.
  private async flushAll(): Promise<void> {
    if (this.flushes.length === 0) return;
    const all = Promise.allSettled(this.flushes.map(async ({ name, run }) => {
      try {
        await run();
      } catch (error) {
        console.warn(`[关闭] ${name}未能完成：`, this.deps.errorText(error));
      }
    }));
    const limit = this.deps.flushLimitMs ?? CLOSE_FLUSH_LIMIT_MS;
    const timedOut = await Promise.race([all.then(() => false), this.deps.wait(limit).then(() => true)]);
    if (timedOut) console.warn(`[关闭] 收尾超过 ${limit} ms，仍然关闭窗口`);
  }
}
