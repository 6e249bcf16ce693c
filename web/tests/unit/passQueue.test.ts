import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Emitter } from '../../src/common/events.ts';
import type { GateEvent } from '../../src/results/gateEvents.ts';
import type { OrderReject } from '../../src/controller/gateOrderKeeper.ts';
import { PassQueue } from '../../src/controller/passQueue.ts';
import { TestHandOff } from '../../src/controller/testHandOff.ts';
import type { FrameTest } from '../../src/controller/testHandOff.ts';

const reject = (at: number): OrderReject => ({ lane: 1, gateId: 'g', gateLabel: '门', at, reason: '顺序不符' });

test('the pass queue hands each pass and refusal on once, keeps the last 200 refusals, and drops them on a new order', () => {
  const passes = new Emitter<GateEvent>();
  const refusals = new Emitter<OrderReject>();
  const queue = new PassQueue(passes.event, refusals.event);
  passes.fire({ seq: 1 } as GateEvent);
  passes.fire({ seq: 2 } as GateEvent);
  for (let at = 0; at < 205; at += 1) refusals.fire(reject(at));
  assert.deepEqual(queue.takeEvents().map((e) => e.seq), [1, 2]);
  assert.deepEqual(queue.takeEvents(), []);
  const kept = queue.takeOrderRejects();
  assert.equal(kept.length, 200);
  assert.equal(kept[0]!.at, 5);
  refusals.fire(reject(1));
  queue.dropRejects();
  assert.deepEqual(queue.takeOrderRejects(), []);
  queue.dispose();
  passes.fire({ seq: 3 } as GateEvent);
  assert.deepEqual(queue.takeEvents(), []);
});

test('the tests have one runner: a second is refused until the first lets go', () => {
  const handOff = new TestHandOff();
  const runner = (running: boolean): FrameTest => ({
    running, handleFrame: () => true, diagnosticsOf: () => null, testDiag: null, stop: () => {},
  });
  const first = handOff.attach(runner(false));
  assert.throws(() => handOff.attach(runner(true)));
  assert.equal(handOff.take({ width: 1, height: 1, data: new Uint8ClampedArray(4) }, {} as never), false, 'a test that is not running takes nothing');
  first.dispose();
  handOff.attach(runner(true));
  assert.equal(handOff.take({ width: 1, height: 1, data: new Uint8ClampedArray(4) }, {} as never), true);
});
