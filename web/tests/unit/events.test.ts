import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DisposableStore, Emitter } from '../../src/common/events.ts';

test('an event reaches each listener in order until its own disposer removes it', () => {
  const emitter = new Emitter<number>();
  const heard: string[] = [];
  const same = (v: number): void => void heard.push(`same ${v}`);
  const first = emitter.event(same);
  emitter.event(same);
  emitter.event((v) => void heard.push(`other ${v}`));
  emitter.fire(1);
  first.dispose();
  first.dispose();
  emitter.fire(2);
  assert.deepEqual(heard, ['same 1', 'same 1', 'other 1', 'same 2', 'other 2']);
});

test('a listener removed while a value goes out hears it, and nothing after', () => {
  const emitter = new Emitter<number>();
  const heard: number[] = [];
  let late = { dispose: () => {} };
  emitter.event(() => late.dispose());
  late = emitter.event((v) => void heard.push(v));
  const early = emitter.event(() => {});
  early.dispose();
  emitter.fire(1);
  emitter.fire(2);
  assert.deepEqual(heard, [1]);
});

test('a disposed emitter and a disposed store let every listener go', () => {
  const emitter = new Emitter<string>();
  const store = new DisposableStore();
  const heard: string[] = [];
  store.add(emitter.event((v) => void heard.push(`a ${v}`)));
  store.add(emitter.event((v) => void heard.push(`b ${v}`)));
  emitter.fire('x');
  store.dispose();
  emitter.fire('y');
  emitter.event((v) => void heard.push(`c ${v}`));
  emitter.dispose();
  emitter.event((v) => void heard.push(`d ${v}`));
  emitter.fire('z');
  assert.deepEqual(heard, ['a x', 'b x']);
});
