// The timing bridge: which gate presses which role, the host's caliber,
// and the overlay's time formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LaneTimingBridge, formatLapTime, formatRaceClock, timingModeOf, timingPressOf,
} from '../../../src/common/laneTiming.ts';
import type { TimingGate } from '../../../src/common/laneTiming.ts';

const g = (id: string, kind: string, enabled = true): TimingGate => ({ id, kind, enabled });

// gates → mode, and the role of each gate in order (null: presses nothing)
const roles: [string, TimingGate[], string, (string | null)[]][] = [
  ['start, middle, finish', [g('s', 'start'), g('m', 'middle'), g('f', 'finish')], 'split-gate', ['start', null, 'finish']],
  ['both, finish', [g('b', 'both'), g('f', 'finish')], 'same-gate', ['both', null]],
  ['start, finish, finish', [g('s', 'start'), g('f1', 'finish'), g('f2', 'finish')], 'split-gate', ['start', null, 'finish']],
  ['disabled start, finish', [g('s', 'start', false), g('f', 'finish')], 'same-gate', [null, 'both']],
  ['middle only', [g('m', 'middle')], 'same-gate', [null]],
];

test('timing roles come from the timing gates\' positions', () => {
  for (const [name, gates, mode, want] of roles) {
    assert.equal(timingModeOf(gates), mode, name);
    assert.deepEqual(gates.map((x) => timingPressOf(x.kind, x.id, gates, null)), want, name);
  }
  const split = [g('s', 'start'), g('f', 'finish')];
  assert.deepEqual(split.map((x) => timingPressOf(x.kind, x.id, split, 'same-gate')), ['both', null], 'host mode wins');
});

test('the bridge presses the timer and a host caliber restarts it', () => {
  const gates = [g('s', 'start'), g('m', 'middle'), g('f', 'finish')];
  const bridge = new LaneTimingBridge(() => 0, 2);
  const press = (id: string, kind: string, at: number, lane = 2) => bridge.handleGate({ lane, gateId: id, gateKind: kind, at }, gates);
  assert.equal(press('m', 'middle', 0), null);
  assert.equal(press('f', 'finish', 0), null, 'a finish before any start is ignored');
  assert.deepEqual(press('s', 'start', 1000)?.kind, 'started');
  assert.equal(bridge.mode, 'split-gate');
  const lap = press('f', 'finish', 9000);
  assert.deepEqual([lap?.kind, lap?.expect, lap?.snapshot.index, lap?.snapshot.laps], ['lap', 'finish', 1, [8000]]);
  bridge.setHostCaliber({ mode: 'split-gate', lapCount: 5 });
  assert.deepEqual([bridge.lapCount, bridge.hasHost, bridge.snapshot(2).status], [5, true, 'idle']);
  press('s', 'start', 10000);
  bridge.setHostCaliber({ mode: 'split-gate', lapCount: 5 });
  assert.equal(bridge.snapshot(2).status, 'running', 'the same caliber keeps the marks');
  bridge.setHostCaliber(null);
  assert.deepEqual([bridge.lapCount, bridge.hasHost, bridge.snapshot(2).status], [2, false, 'idle']);
  bridge.setLocalLapCount(45);
  assert.deepEqual([bridge.localLaps, bridge.lapCount], [30, 30]);
  bridge.setLocalLapCount(NaN);
  assert.equal(bridge.localLaps, 3);
});

test('race clock and lap time texts', () => {
  const cases: [number, string, string][] = [
    [0, '0:00.000', '0.000'],
    [-5, '0:00.000', '0.000'],
    [59999.6, '1:00.000', '60.000'],
    [60000, '1:00.000', '1:00.000'],
    [3723456, '62:03.456', '62:03.456'],
    [1234.4, '0:01.234', '1.234'],
  ];
  for (const [ms, clock, lap] of cases) assert.deepEqual([formatRaceClock(ms), formatLapTime(ms)], [clock, lap], String(ms));
});
