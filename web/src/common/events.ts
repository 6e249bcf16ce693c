// Typed events: a listener added to an event gets back its disposer, and
// whoever added it disposes it when it goes, so nothing that is gone still
// hears what it subscribed to.

export interface Disposable {
  dispose(): void;
}

export type Event<T> = (listener: (value: T) => void) => Disposable;

export const NO_DISPOSE: Disposable = { dispose: () => {} };

export class Emitter<T> {
  private listeners: ((value: T) => void)[] = [];
  private disposed = false;

  // Bound, so an owner can hand out `emitter.event` alone.
  readonly event: Event<T> = (listener) => {
    if (this.disposed) return NO_DISPOSE;
    // Each subscription removes itself only, even when the same function is added twice.
    const entry = (value: T): void => listener(value);
    this.listeners.push(entry);
    return {
      dispose: () => {
        this.listeners = this.listeners.filter((l) => l !== entry);
      },
    };
  };

  // Listeners added or removed while a value goes out take effect from the next one.
  fire(value: T): void {
    for (const listener of this.listeners) listener(value);
  }

  dispose(): void {
    this.disposed = true;
    this.listeners = [];
  }
}

// The disposers a part collects over its life, all let go at once when it goes.
export class DisposableStore implements Disposable {
  private items: Disposable[] = [];

  add<D extends Disposable>(item: D): D {
    this.items.push(item);
    return item;
  }

  dispose(): void {
    const items = this.items;
    this.items = [];
    for (const item of items.reverse()) item.dispose();
  }
}
