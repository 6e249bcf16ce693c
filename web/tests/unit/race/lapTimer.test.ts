// The page's lap timer: the native timer's summary table (same marks, same
// status, laps and totals), then presses with their outcome words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LapTimer, clampLapCount, laneSummary } from '../../../src/common/lapTimer.ts';
import type { LapMark, LaneStatus, TimingMode, TimingRole } from '../../../src/common/lapTimer.ts';

const S = (at: number): LapMark => ({ kind: 'start', at });
const F = (at: number): LapMark => ({ kind: 'finish', at });
const A = (at: number): LapMark => ({ kind: 'abort', at });

// The native timer's cases: lapCount, mode, marks, now → status, laps, total, current, best.
const summaries: [string, number, TimingMode, LapMark[], number, LaneStatus, number[], number, number, number | null][] = [
  ['same-gate finished', 3, 'same-gate', [S(0), S(60000), S(121000), S(180500)], 200000, 'finished', [60000, 61000, 59500], 180500, 0, 59500],
  ['same-gate running', 3, 'same-gate', [S(0), S(60000)], 90000, 'running', [60000], 90000, 30000, 60000],
  ['same-gate extra marks', 1, 'same-gate', [S(0), S(1000), S(2500)], 3000, 'finished', [1000], 1000, 0, 1000],
  ['same-gate aborted', 3, 'same-gate', [S(100), S(5000), A(7000)], 9000, 'aborted', [4900], 6900, 0, 4900],
  ['split waiting', 2, 'split-gate', [S(0), F(62000)], 65000, 'waiting', [62000], 62000, 0, 62000],
  ['split running again', 2, 'split-gate', [S(0), F(62000), S(70000)], 75000, 'running', [62000], 67000, 5000, 62000],
  ['split aborted mid-lap', 2, 'split-gate', [S(0), A(30000)], 40000, 'aborted', [], 30000, 0, null],
  ['split restart moves the start', 1, 'split-gate', [S(0), S(500), F(2500)], 3000, 'finished', [2000], 2000, 0, 2000],
  ['split finish without start', 2, 'split-gate', [F(100)], 200, 'waiting', [], 0, 0, null],
  ['lap count 0 acts as 1', clampLapCount(0), 'same-gate', [S(0), S(1000)], 2000, 'finished', [1000], 1000, 0, 1000],
  ['no marks', 3, 'same-gate', [], 1000, 'idle', [], 0, 0, null],
];

test('same marks give the native timer\'s status, laps and totals', () => {
  for (const [name, lapCount, mode, marks, now, status, laps, totalMs, currentLapMs, bestLapMs] of summaries) {
    assert.deepEqual(laneSummary(marks, lapCount, mode, now), { status, laps, totalMs, currentLapMs, bestLapMs }, name);
  }
});

test('lap counts are rounded and clamped to 1..30', () => {
  assert.deepEqual([0, 45, 2.5, NaN, -3, 30].map(clampLapCount), [1, 30, 3, 1, 1, 30]);
});

// Presses on lane 0: [at, role, outcome]; then the lane's snapshot at the end.
type Press = [number, TimingRole, string];
const presses: { name: string; mode: string; lapCount: number; steps: Press[]; now: number; want: Partial<ReturnType<LapTimer['snapshot']>> }[] = [
  {
    name: 'same-gate, two laps, a fourth press ignored', mode: 'same-gate', lapCount: 2,
    steps: [[0, 'both', 'started'], [10000, 'both', 'lap'], [21000, 'both', 'finished'], [30000, 'both', 'ignored']],
    now: 40000, want: { status: 'finished', laps: [10000, 11000], totalMs: 21000, bestLapMs: 10000, currentLapMs: 0 },
  },
  {
    name: 'split-gate waits between laps', mode: 'split-gate', lapCount: 3,
    steps: [[0, 'finish', 'ignored'], [0, 'start', 'started'], [5000, 'start', 'ignored'], [9000, 'finish', 'lap']],
    now: 11000, want: { status: 'waiting', totalMs: 9000, laps: [9000], currentLapMs: 0 },
  },
  {
    name: 'split-gate next lap starts', mode: 'split-gate', lapCount: 3,
    steps: [[0, 'start', 'started'], [9000, 'finish', 'lap'], [12000, 'start', 'lap-start']],
    now: 15000, want: { status: 'running', totalMs: 12000, currentLapMs: 3000 },
  },
  {
    name: 'split-gate with one gate for both', mode: 'split-gate', lapCount: 1,
    steps: [[0, 'both', 'started'], [7000, 'both', 'finished']],
    now: 8000, want: { status: 'finished', laps: [7000], totalMs: 7000 },
  },
];

test('presses give the outcome words and the lane snapshot', () => {
  for (const c of presses) {
    const timer = new LapTimer({ mode: c.mode, lapCount: c.lapCount, now: () => c.now });
    assert.deepEqual(c.steps.map(([at, role]) => timer.pressGate(0, at, role)), c.steps.map((s) => s[2]), c.name);
    const snap = timer.snapshot(0);
    for (const [key, value] of Object.entries(c.want)) assert.deepEqual(snap[key as keyof typeof snap], value, `${c.name}: ${key}`);
  }
});

test('abort, undo, resets and the start lock', () => {
  let now = 0;
  const timer = new LapTimer({ lanes: 2, now: () => now });
  assert.equal(timer.abortLane(0), false);
  assert.equal(timer.pressGate(0, 100), 'started');
  assert.equal(timer.setMode('split-gate'), false);
  assert.equal(timer.setLapCount(5), false);
  assert.equal(timer.mode, 'same-gate');
  assert.equal(timer.abortLane(0, 500), true);
  assert.equal(timer.pressGate(0, 600), 'ignored');
  assert.equal(timer.undo(), 0);
  now = 900;
  assert.equal(timer.snapshot(0).status, 'running');
  assert.equal(timer.snapshot(0).currentLapMs, 800);
  assert.equal(timer.pressGate(1, 700), 'started');
  timer.resetLane(0);
  assert.equal(timer.undo(), 1);
  assert.equal(timer.undo(), null);
  assert.equal(timer.pressGate(7, 1), 'ignored');
  assert.throws(() => timer.snapshot(4), /赛道下标越界：4/);
  timer.resetAll();
  assert.equal(timer.hasStarted, false);
  assert.equal(timer.setMode('split-gate'), true);
  assert.equal(new LapTimer({ lanes: 9, now: () => 0 }).lanes, 4);
});
