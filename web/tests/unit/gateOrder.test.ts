// The gate order check run over sequences of passes: each step names the gate
// passed and what the check must say, with the progress carried along.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkGateOrder, FINISH_BEFORE_START_REASON, newOrderProgress, outOfOrderReason, START_IN_LAP_REASON,
  UNKNOWN_GATE_REASON, type OrderGate, type OrderProgress,
} from '../../src/common/gateOrder.ts';

const A: OrderGate = { id: 'a', label: '起点A', kind: 'start' };
const B: OrderGate = { id: 'b', label: '门B', kind: 'middle' };
const C: OrderGate = { id: 'c', label: '终点C', kind: 'finish' };
const S: OrderGate = { id: 's', label: '起终点', kind: 'both' };
const M: OrderGate = { id: 'm', label: '障碍', kind: 'middle' };

// [gate id passed, reason ('' = accepted), progress after]
type Step = [string, string, OrderProgress];

interface Case {
  name: string;
  order: string;
  gates: OrderGate[];
  priority?: boolean;
  start?: OrderProgress;
  steps: Step[];
}

const p = (next: number, inLap = false): OrderProgress => ({ next, inLap });

const cases: Case[] = [
  {
    name: 'strict: out of turn refused, then the course in order wraps round',
    order: 'strict', gates: [A, B, C],
    steps: [['a', '', p(1)], ['c', outOfOrderReason('门B'), p(1)], ['b', '', p(2)], ['c', '', p(0)], ['a', '', p(1)]],
  },
  {
    name: 'strict with timing-gate priority: timing gates may pass out of turn, middle gates not',
    order: 'strict', gates: [A, B, C], priority: true,
    steps: [['a', '', p(1)], ['c', '', p(0)], ['b', outOfOrderReason('起点A'), p(0)], ['a', '', p(1)]],
  },
  {
    name: 'strict with next past the end of a list that shrank: the first gate is expected',
    order: 'strict', gates: [A, B], start: p(5),
    steps: [['b', outOfOrderReason('起点A'), p(5)], ['a', '', p(1)]],
  },
  {
    name: 'strict keeps inLap as it is',
    order: 'strict', gates: [A, B], start: p(0, true),
    steps: [['a', '', p(1, true)]],
  },
  {
    name: 'a gate not in the list is refused in either order',
    order: 'strict', gates: [A, B],
    steps: [['zz', UNKNOWN_GATE_REASON, p(0)]],
  },
  {
    name: 'free: finish before any start, then start twice',
    order: 'free', gates: [A, M, C],
    steps: [['c', FINISH_BEFORE_START_REASON, p(0)], ['a', '', p(0, true)], ['a', START_IN_LAP_REASON, p(0, true)],
      ['m', '', p(0, true)], ['c', '', p(0)], ['m', '', p(0)]],
  },
  {
    name: 'free: a start-and-finish gate toggles the lap',
    order: 'free', gates: [S, M],
    steps: [['s', '', p(0, true)], ['s', '', p(0)], ['zz', UNKNOWN_GATE_REASON, p(0)]],
  },
];

test('gate order', () => {
  for (const c of cases) {
    let progress = c.start ?? newOrderProgress();
    c.steps.forEach(([id, reason, after], i) => {
      const v = checkGateOrder(c.order, c.gates, progress, { id }, c.priority ?? false);
      const what = `${c.name}, pass ${i + 1} (${id})`;
      assert.equal(v.reason, reason, what);
      assert.equal(v.accepted, reason === '', what);
      assert.deepEqual(v.progress, after, what);
      progress = v.progress;
    });
  }
});
