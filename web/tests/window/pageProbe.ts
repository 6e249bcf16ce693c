// What the window tests' whole-page bundles share: reporting to the test,
// bounded waits that fail with the status line's text, and the page's own
// controls as a user finds them.
import { invoke } from '../../src/bridge/desktop.ts';

export function report(value: unknown): Promise<unknown> {
  return invoke('test_report', { text: JSON.stringify(value) });
}

export const pause = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));
export const statusText = (): string => document.getElementById('statusText')?.textContent ?? '';

// Bounded: fails with the status line's text when the condition never holds.
export async function waitFor<T>(what: string, seconds: number, probe: () => T | null | undefined | false): Promise<T> {
  for (let i = 0; i < seconds * 10; i += 1) {
    const value = probe();
    if (value) return value;
    await pause(100);
  }
  throw new Error(`${what}：等了 ${seconds} 秒；状态栏：${statusText()}`);
}

export function enabledButton(id: string): HTMLButtonElement | null {
  const node = document.getElementById(id);
  return node instanceof HTMLButtonElement && !node.disabled ? node : null;
}
