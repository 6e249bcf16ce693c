import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CloseGuard, UNSAVED_CLOSE_TEXT, UNSAVED_CLOSE_WARNING } from '../../src/controller/closeGuard.ts';
import type { CloseGuardDeps } from '../../src/controller/closeGuard.ts';

interface Rig {
  guard: CloseGuard;
  calls: string[];
  dirty: { on: boolean };
  pendingAction: { run: (() => void) | null };
  timers: (() => void)[];
  settle(): Promise<void>;
}

function rig(overrides: Partial<CloseGuardDeps> = {}): Rig {
  const calls: string[] = [];
  const dirty = { on: false };
  const pendingAction: { run: (() => void) | null } = { run: null };
  const timers: (() => void)[] = [];
  const guard = new CloseGuard({
    hasUnsavedChanges: () => dirty.on,
    confirmDiscard: (text, action) => {
      calls.push(`ask:${text}`);
      pendingAction.run = action;
    },
    notify: (text, level) => void calls.push(`${level}:${text}`),
    closeWindow: async () => {
      calls.push('close');
      // The window asks again; a decided close passes the guard.
      const request = { prevented: false, preventDefault() { this.prevented = true; } };
      guard.handleCloseRequest(request);
      calls.push(request.prevented ? 'held' : 'passed');
    },
    destroyWindow: async () => void calls.push('destroy'),
    errorText: (e) => String(e instanceof Error ? e.message : e),
    later: (run) => void timers.push(run),
    wait: () => new Promise<void>(() => {}),
    ...overrides,
  });
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  return { guard, calls, dirty, pendingAction, timers, settle };
}

function request(): { prevented: boolean; preventDefault(): void } {
  return { prevented: false, preventDefault() { this.prevented = true; } };
}

test('a clean close finishes every flush before the window closes for good', async () => {
  const r = rig();
  r.guard.addFlush('录像', async () => void r.calls.push('recording finished'));
  r.guard.addFlush('配置', async () => void r.calls.push('config written'));
  const first = request();
  r.guard.handleCloseRequest(first);
  assert.equal(first.prevented, true);
  await r.settle();
  for (const run of r.timers) run();
  await r.settle();
  assert.deepEqual(r.calls, ['recording finished', 'config written', 'close', 'passed', 'destroy']);
});

test('unsaved changes refuse the close and ask; discarding closes after the flushes', async () => {
  const r = rig();
  r.dirty.on = true;
  r.guard.addFlush('样本池', async () => void r.calls.push('pool written'));
  const first = request();
  r.guard.handleCloseRequest(first);
  assert.equal(first.prevented, true);
  assert.deepEqual(r.calls, [`warn:${UNSAVED_CLOSE_WARNING}`, `ask:${UNSAVED_CLOSE_TEXT}`]);
  // Asked again before deciding: still refused.
  const again = request();
  r.guard.handleCloseRequest(again);
  assert.equal(again.prevented, true);
  r.pendingAction.run?.();
  await r.settle();
  assert.deepEqual(r.calls.slice(4), ['pool written', 'close', 'passed']);
  assert.equal(r.guard.isClosing, true);
});

test('a flush that fails or hangs does not keep the window open', async () => {
  let release: () => void = () => {};
  const r = rig({ wait: () => new Promise<void>((resolve) => { release = resolve; }) });
  r.guard.addFlush('录像', () => new Promise(() => {}));
  r.guard.addFlush('配置', async () => { throw new Error('disk full'); });
  r.guard.handleCloseRequest(request());
  await r.settle();
  assert.deepEqual(r.calls, []);
  release();
  await r.settle();
  assert.deepEqual(r.calls, ['close', 'passed']);
});

test('a failed destroy clears the closing mark and says so', async () => {
  const r = rig({ destroyWindow: async () => { throw new Error('gone wrong'); } });
  r.guard.handleCloseRequest(request());
  await r.settle();
  for (const run of r.timers) run();
  await r.settle();
  assert.equal(r.guard.isClosing, false);
  assert.equal(r.calls.at(-1), 'err:关闭窗口失败：gone wrong');
});
