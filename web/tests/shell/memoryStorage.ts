// A Storage that holds a bounded number of characters, for the browser-mode
// fallbacks in node; past the bound it refuses writes as browsers do.
export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  constructor(private readonly capacity = Infinity) {}
  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    let used = key.length + value.length;
    for (const [k, v] of this.items) if (k !== key) used += k.length + v.length;
    if (used > this.capacity) {
      const error = new Error('The quota has been exceeded.');
      error.name = 'QuotaExceededError';
      throw error;
    }
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }
  [name: string]: unknown;
}

export function useStorage(capacity = Infinity): MemoryStorage {
  const store = new MemoryStorage(capacity);
  (globalThis as { localStorage?: Storage }).localStorage = store;
  return store;
}
