// The controller's near misses of a run and the frame timing it reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FrameTimingStats, histogramPercentile } from '../../src/common/frameTiming.ts';
import { defaultTrackSim } from '../../src/common/track.ts';
import { missPeakOf } from '../../src/results/gateEvents.ts';
import type { SimDiagnostics } from '../../src/results/gateEvents.ts';

const diag = (cross: number, lead: number, extra: Partial<SimDiagnostics> = {}): SimDiagnostics => ({
  ok: false, phase: 'approaching', scores: { before: 0.2, cross, after: 0.1 }, lead, elapsed: 0, cooldownMs: 0,
  templates: 3, shapeMismatch: false, shapeNote: '', noSignal: false, ceilingBlock: null, temporal: false,
  sequence: false, ...extra,
});

test('a near miss is kept within the window, a ceiling block whatever its gap', () => {
  const sim = { ...defaultTrackSim(), crossThreshold: 0.55, leadMargin: 0.08, beforeCeiling: 0.5 };
  const gate = { id: 'g', label: '门' };
  const cases: [SimDiagnostics, string | null, number | null][] = [
    [diag(0.41, 0.2), 'cross', 0.14],
    [diag(0.39, 0.2), null, null],
    [diag(0.6, 0.02), 'lead', 0.06],
    [diag(0.5, 0.02), 'cross+lead', 0.06],
    [diag(0.1, 0.2, { ceilingBlock: 'before', scores: { before: 0.9, cross: 0.1, after: 0 } }), 'ceiling:before', 0.4],
    [diag(0.5, 0.2, { phase: 'cooldown' }), null, null],
    [diag(0.5, 0.2, { noSignal: true }), null, null],
    [diag(NaN, 0.2), null, null],
  ];
  for (const [d, why, gap] of cases) {
    const peak = missPeakOf(1, gate, sim, d, 1000);
    assert.equal(peak?.why ?? null, why, JSON.stringify(d.scores));
    if (gap !== null) assert.ok(Math.abs((peak?.gap ?? NaN) - gap) < 1e-9);
  }
});

test('a gate judged by its model misses by the model\'s score against its threshold', () => {
  const sim = { ...defaultTrackSim(), useLearned: true, crossThreshold: 0.55, leadMargin: 0.08 };
  const model = {
    cols: 4, rows: 3, weights: new Array<number>(12).fill(0), threshold: 10.771, auc: 0.9, positives: 5, negatives: 5,
  };
  const gate = { id: 'g', label: '门', discriminator: model };
  const learned = (cross: number): SimDiagnostics =>
    diag(cross, cross + 1, { scores: { before: -1, cross, after: -1 } });
  // Far above the similarity window, and below 0: still the model's near miss.
  for (const cross of [10.568, -2.5]) {
    const peak = missPeakOf(1, gate, sim, learned(cross), 1000);
    assert.equal(peak?.why, 'model');
    assert.ok(Math.abs((peak?.gap ?? NaN) - (10.771 - cross)) < 1e-9);
    assert.equal(peak?.crossThreshold, 10.771);
    assert.equal(peak?.leadMargin, 0);
    assert.equal(peak?.lead, 0);
  }
  assert.equal(missPeakOf(1, gate, sim, learned(NaN), 1000), null);
  assert.equal(missPeakOf(1, gate, { ...sim, sequenceMode: true }, learned(10.5), 1000)?.why, 'model');
});

test('frame timing: percentiles of 1 ms buckets, overruns against the nominal gap', () => {
  const stats = new FrameTimingStats();
  stats.setNominalFps(60);
  for (let i = 0; i < 19; i++) stats.noteFrame(16.7, 0, 4);
  stats.noteFrame(40, 1, 30);
  assert.deepEqual(stats.snapshot(), {
    frames: 20, dropped: 1, droppedRate: 0.0476, gapAvgMs: 17.86, gapP95Ms: 17, gapMaxMs: 40,
    costAvgMs: 5.3, costP95Ms: 4, costMaxMs: 30, overrunFrames: 1,
  });
  assert.equal(histogramPercentile([0, 0], 0, 0.95), 0);
  assert.equal(histogramPercentile([1, 0], 5, 0.95), 500);
});
