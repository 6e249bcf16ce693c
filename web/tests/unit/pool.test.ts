import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampFrameSeconds,
  compactSetIndices,
  dominantSampleGap,
  learnFrameCount,
  learnFrameTimes,
  learnWindowLayout,
  normalizeLearnWindow,
  normalizeSampleGap,
  phaseLabel,
  pruneNearDuplicates,
  regroupSamples,
  representativeCrossSample,
  sampleCoverage,
  templateSeparation,
  templateSource,
  trackSampleGap,
} from '../../src/common/pool.ts';
import type { Phase, PoolSample } from '../../src/common/track.ts';
import { normalizeSignature } from '../../src/common/signature.ts';

const sig = (values: number[]) => normalizeSignature(4, values.length / 4, values.slice());
const ramp = sig([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
const wave = sig([5, 0, 5, 0, 0, 5, 0, 5, 5, 0, 5, 0]);
const other = sig([9, 1, 4, 4, 0, 2, 8, 3, 1, 7, 2, 6]);
const sample = (phase: Phase, setIndex: number, extra: Partial<PoolSample> = {}): PoolSample => ({
  phase,
  setIndex,
  signature: ramp,
  ...extra,
});

test('normalisers', () => {
  const cases: Array<[number, number]> = [
    [normalizeSampleGap(0.26), 0.3],
    [normalizeSampleGap(5), 1],
    [normalizeSampleGap(NaN), 0.3],
    [normalizeSampleGap(0.05), 0.1],
    [normalizeSampleGap(0.25), 0.3],
    [clampFrameSeconds(0.5), 0.1],
    [clampFrameSeconds(0.001), 1 / 240],
    [clampFrameSeconds(0), 1 / 30],
    [clampFrameSeconds(NaN), 1 / 30],
  ];
  cases.forEach(([got, want], i) => assert.equal(got, want, `case ${i}`));
  assert.deepEqual(normalizeLearnWindow({ crossSeconds: 1, sideSeconds: NaN, sideMaxFrames: 12.6 }), {
    crossSeconds: 0.1,
    sideSeconds: 0.9,
    sideMaxFrames: 13,
  });
  assert.equal(phaseLabel('after'), '出门');
  assert.equal(phaseLabel('odd'), 'odd');
});

test('learning window layouts', () => {
  const cases: Array<[number, number, Partial<{ sideMaxFrames: number }>, object, number]> = [
    [1 / 30, 0.3, {}, { back: 2, front: 2, side: 27, sideTarget: 27, start: 9 }, 59],
    [1 / 60, 0.3, {}, { back: 3, front: 3, side: 40, sideTarget: 54, start: 18 }, 87],
    [1 / 240, 0.3, {}, { back: 12, front: 12, side: 40, sideTarget: 216, start: 72 }, 105],
    [1 / 240, 0.3, { sideMaxFrames: 60 }, { back: 12, front: 12, side: 60, sideTarget: 216, start: 72 }, 145],
    [1 / 10, 0.1, {}, { back: 2, front: 2, side: 9, sideTarget: 9, start: 3 }, 23],
  ];
  for (const [f, gap, w, layout, count] of cases) {
    assert.deepEqual(learnWindowLayout(f, gap, w), layout, `${f} ${gap}`);
    assert.equal(learnFrameCount(f, gap, w), count);
  }
});

test('frame times near the start of a video', () => {
  const t = learnFrameTimes(0.2, 10, 1 / 30, 0.3);
  assert.deepEqual(t.before, []);
  assert.deepEqual(t.cross.map((x) => x.toFixed(3)), ['0.133', '0.167', '0.200', '0.233', '0.267']);
  assert.equal(t.after.length, 27);
  const end = learnFrameTimes(9.95, 10, 1 / 30, 0.3);
  assert.ok(end.after.length === 0 && end.cross.length === 4);
});

test('the dominant gap prefers the larger gap on a tie, as qx-cli does', () => {
  const pool = (gaps: Array<number | undefined>) => gaps.map((g) => sample('cross', 0, g === undefined ? {} : { gapSeconds: g }));
  const cases: Array<[Array<number | undefined>, number | null]> = [
    [[], null],
    [[undefined], null],
    [[0.3, 0.5], 0.5],
    [[0.5, 0.3], 0.5],
    [[0.3, 0.3, 0.5], 0.3],
    [[0.26, 0.34, 0.5], 0.3],
  ];
  for (const [gaps, want] of cases) assert.equal(dominantSampleGap(pool(gaps)), want, JSON.stringify(gaps));
  assert.deepEqual(trackSampleGap({ a: pool([0.5]), b: pool([undefined]), c: pool([0.5]), d: [] }), {
    gap: 0.5,
    gates: 3,
    mixed: true,
  });
});

test('coverage, representative sample and set indices', () => {
  const pool = [
    sample('before', 2, { videoId: 'a.mp4' }),
    sample('cross', 2, { mediaTime: 3 }),
    sample('cross', 0, { mediaTime: 1, videoId: 'b.mp4' }),
    sample('cross', 5, { mediaTime: 2, videoId: 'a.mp4' }),
    sample('after', 2),
  ];
  const c = sampleCoverage(pool);
  assert.deepEqual(c.sets.map((s) => [s.setIndex, s.missing]), [[0, ['before', 'after']], [2, []], [5, ['before', 'after']]]);
  assert.deepEqual(c.videos, ['a.mp4', 'b.mp4']);
  assert.deepEqual(c.missingPhases, []);
  assert.equal(c.complete, false);
  assert.equal(representativeCrossSample(pool)?.mediaTime, 2);
  assert.equal(representativeCrossSample([sample('after', 0)]), null);
  assert.deepEqual(compactSetIndices(pool).map((s) => s.setIndex), [1, 1, 0, 2, 1]);
  const compact = [sample('cross', 0), sample('cross', 1), sample('after', 2)];
  assert.equal(compactSetIndices(compact), compact);
});

test('regrouping cuts each phase into even chunks', () => {
  const pool = Array.from({ length: 10 }, (_, i) => sample('cross', 0, { mediaTime: i }));
  const out = regroupSamples([sample('after', 7), ...pool], 4);
  assert.deepEqual(out.filter((s) => s.phase === 'cross').map((s) => s.setIndex), [0, 0, 1, 1, 1, 2, 2, 3, 3, 3]);
  assert.deepEqual(out.map((s) => s.phase).slice(-1), ['after']);
  assert.equal(out.find((s) => s.phase === 'after')?.setIndex, 3);
});

test('near-duplicate side samples are pruned per set and side', () => {
  const pool: PoolSample[] = [
    sample('cross', 0, { signature: ramp }),
    sample('before', 0, { signature: ramp }),
    sample('before', 0, { signature: sig(ramp.gray.map((v, i) => v + (i === 0 ? 0.05 : 0))) }),
    sample('after', 0, { signature: wave }),
    sample('after', 0, { signature: ramp }),
    sample('before', 1, { signature: other }),
  ];
  const r = pruneNearDuplicates(pool);
  assert.equal(r.dropped, 2);
  assert.deepEqual(r.samples.map((s) => pool.indexOf(s)), [0, 2, 3, 5]);
  const noCross = pool.filter((s) => s.phase !== 'cross');
  assert.deepEqual(pruneNearDuplicates(noCross), { samples: noCross, dropped: 0 });
});

test('template separation', () => {
  assert.equal(templateSeparation({ before: [], cross: [], after: [ramp] }), -Infinity);
  // A lone cross template scores 1 against itself and -1 against empty sides.
  assert.ok(Math.abs(templateSeparation({ before: [], cross: [ramp], after: [] }) - 2) < 1e-12);
  assert.ok(templateSeparation({ before: [ramp], cross: [ramp], after: [] }) < 1e-12);
});

test('the pool replaces stored templates once it has a cross signature and as many frames', () => {
  const stored = { before: [ramp], cross: [ramp], after: [] };
  const cases: Array<[PoolSample[], boolean]> = [
    [[sample('before', 0), sample('after', 0)], false],
    [[sample('cross', 0)], false],
    [[sample('cross', 0), sample('after', 0)], true],
    [[sample('cross', 0), sample('after', 0, { signature: { cols: 4, rows: 3, gray: [] } })], false],
  ];
  for (const [pool, usePool] of cases) {
    const source = templateSource(pool, stored);
    assert.equal(source.usePool, usePool, JSON.stringify(pool.map((s) => s.phase)));
    assert.equal(source.templates, usePool ? source.templates : stored);
  }
});
