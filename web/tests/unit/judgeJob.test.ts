// The package the page writes, read by the judge core module itself: what the
// session reports back must be what the page meant, and what cannot be
// written faithfully is refused or left out before it reaches the bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { buildJudgeJob, jobCount, laneMissingMessage, paramNotFiniteMessage, type JudgeJobSpec, type JudgeParams } from '../../src/common/judgeJob.ts';
import { defaultTrackSim, effectiveSim, newGate, type Gate } from '../../src/common/track.ts';
import type { Signature } from '../../src/common/signature.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { JudgeCore, JudgeSessionHandle } from '../../src/judge/judgeCore.ts';
import { coreWasmPath } from './support/native.ts';

const core = await JudgeCore.fromBytes(readFileSync(coreWasmPath()));

const grid = (cols: number, rows: number, seed = 1): Signature => ({
  cols,
  rows,
  gray: Array.from({ length: cols * rows }, (_, i) => Math.sin(seed * 7.1 + i * 0.37)),
});

function gateWith(id: string, label: string, kind: Gate['kind'], templates: Partial<Gate['signatures']>): Gate {
  const g = newGate(id, label, kind, true);
  g.signatures = { before: [], cross: [], after: [], ...templates };
  return g;
}

const params = (over: Partial<JudgeParams> = {}): JudgeParams => ({ ...effectiveSim({}, defaultTrackSim()), ...over });

function open(spec: JudgeJobSpec): JudgeSessionHandle {
  return new JudgeSessionHandle(core, buildJudgeJob(spec));
}

test('counts are rounded (halves up) and held to unsigned 32 bits', () => {
  const cases: Array<[number, number]> = [
    [7, 7], [31.6, 32], [2.5, 3], [2.49, 2], [0, 0], [-1, 0], [-0.4, 0], [NaN, 0],
    [Infinity, 0xffffffff], [1e12, 0xffffffff], [0xffffffff, 0xffffffff],
  ];
  for (const [v, want] of cases) assert.equal(jobCount(v), want, `jobCount(${v})`);
});

test('a package the page builds reads back as the same session', () => {
  const vps = laneViewports(1281, 721, 'grid');
  const start = gateWith('g-start', '起点 "A"\n', 'start', {
    before: [grid(32, 18, 1), grid(32, 18, 2)],
    cross: [grid(32, 18, 3)],
    after: [grid(32, 18, 4)],
  });
  const learned = gateWith('g-mid', '障碍门', 'middle', { cross: [grid(16, 9, 5)] });
  learned.discriminator = {
    cols: 8, rows: 4, weights: grid(8, 4, 6).gray, threshold: 0.5, auc: 0.9, positives: 10, negatives: 20,
    roi: { x: 0.1, y: 0.2, w: 0.5, h: 0.6 },
  };
  const plain = gateWith('g-fin', '终点', 'finish', { cross: [grid(32, 18, 7)] });
  plain.discriminator = { cols: 8, rows: 4, weights: grid(8, 4, 8).gray, threshold: 0.1, auc: 0.7, positives: 3, negatives: 4 };
  const spec: JudgeJobSpec = {
    roi: { x: 0.125, y: 0, w: 0.75, h: 1 },
    altRoi: { x: 0, y: 0.0625, w: 1, h: 0.875 },
    viewports: vps,
    gates: [
      ...vps.map((v) => ({ lane: v.lane, gate: start, params: params() })),
      // A discriminator without region: flag 0 and four zeros, then the next record.
      { lane: 3, gate: plain, params: params() },
      { lane: 2, gate: learned, params: params({ useLearned: true }) },
    ],
    video: { width: 1281, height: 721, fps: 59.94, durationSec: 12.5, path: '/videos/赛道.mp4', pts: [0, 16.68, 33.37] },
  };
  const s = open(spec);
  try {
    assert.deepEqual(s.gateInfo.roi, spec.roi);
    assert.deepEqual(s.gateInfo.altRoi, spec.altRoi);
    const want = spec.gates.map((e, index) => ({
      index,
      lane: e.lane,
      id: e.gate.id,
      label: e.gate.label,
      kind: e.gate.kind,
      viewport: vps.find((v) => v.lane === e.lane)?.viewport,
      useLearned: e.params.useLearned,
      learnedReady: e.params.useLearned && !!e.gate.discriminator,
      templates: e.gate.signatures.before.length + e.gate.signatures.cross.length + e.gate.signatures.after.length,
    }));
    assert.deepEqual(s.gateInfo.gates, want);
    assert.equal(s.indexOf(4, 'g-start'), 3);
    assert.equal(s.indexOf(1, 'g-fin'), -1);
  } finally {
    s.close();
  }
});

test('without an alternate region or a video the package still reads', () => {
  const gate = gateWith('g', '门', 'both', { cross: [grid(32, 18)] });
  const s = open({ roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: laneViewports(640, 360, 'single'), gates: [{ lane: 1, gate, params: params() }] });
  assert.equal(s.gateInfo.altRoi, null);
  assert.deepEqual(s.gateInfo.gates[0]?.viewport, { x: 0, y: 0, w: 640, h: 360 });
  s.close();
});

test('what cannot be written as meant is refused or left out', () => {
  const vps = laneViewports(640, 360, 'grid').slice(0, 2);
  const good = grid(32, 18);
  const bad = (over: Partial<JudgeParams>) => ({ lane: 1, gate: gateWith('g', '门一', 'start', { cross: [good] }), params: params(over) });
  const refusals: Array<[string, JudgeJobSpec['gates'][number], string]> = [
    ['lane without viewport', { lane: 3, gate: gateWith('g', '门一', 'start', { cross: [good] }), params: params() }, laneMissingMessage('门一', 3)],
    ['NaN threshold', bad({ crossThreshold: NaN }), paramNotFiniteMessage('门一', 'crossThreshold', NaN)],
    ['infinite cooldown', bad({ cooldownMs: Infinity }), paramNotFiniteMessage('门一', 'cooldownMs', Infinity)],
    ['NaN count', bad({ confirmFrames: NaN }), paramNotFiniteMessage('门一', 'confirmFrames', NaN)],
  ];
  for (const [what, entry, message] of refusals) {
    assert.throws(() => buildJudgeJob({ roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: vps, gates: [entry] }), { message }, what);
  }

  // Misshapen templates are left out, as the core's session set-up drops them;
  // the rest of the package still reads from the right place.
  const misshapen: Array<[string, Signature]> = [
    ['short gray list', { cols: 32, rows: 18, gray: good.gray.slice(1) }],
    ['long gray list', { cols: 32, rows: 18, gray: [...good.gray, 0] }],
    ['fractional cols', { cols: 31.5, rows: 18, gray: good.gray }],
    ['zero rows', { cols: 32, rows: 0, gray: [] }],
    ['negative cols', { cols: -32, rows: -18, gray: good.gray }],
  ];
  const gate = gateWith('g', '门一', 'start', { before: misshapen.map(([, s]) => s), cross: [good], after: [misshapen[0]![1], good] });
  const next = gateWith('h', '门二', 'middle', { cross: [good, good] });
  const s = open({ roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: vps, gates: [
    { lane: 1, gate, params: params() },
    { lane: 2, gate: next, params: params() },
  ] });
  assert.deepEqual(s.gateInfo.gates.map((g) => [g.id, g.templates]), [['g', 2], ['h', 2]]);
  s.close();
});

test('fractional counts reach the module rounded', () => {
  const vps = laneViewports(640, 360, 'single');
  const gate = gateWith('g', '门', 'start', { cross: [grid(32, 18)] });
  const frame = { data: new Uint8Array(640 * 360 * 4).fill(128), width: 640, height: 360 };
  for (const [cols, want] of [[31.6, 32], [16.5, 17], [24, 24]] as const) {
    const s = open({ roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: vps, gates: [{ lane: 1, gate, params: params({ cols, confirmFrames: 2.5 }) }] });
    const shape = s.push(frame, 0).frames[0]?.shape;
    assert.equal(shape?.cols, want, `cols ${cols}`);
    s.close();
  }
});

test('a gate judged in several lanes carries the same template bytes in each', () => {
  const gate = gateWith('g', '门', 'start', { before: [grid(32, 18, 1)], cross: [grid(32, 18, 2)] });
  gate.discriminator = { cols: 8, rows: 4, weights: grid(8, 4, 3).gray, threshold: 0.2, auc: 0.8, positives: 5, negatives: 6 };
  const base = { roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: laneViewports(640, 360, 'grid') };
  const head = buildJudgeJob({ ...base, gates: [] }).length;
  const bytes = buildJudgeJob({ ...base, gates: [1, 2].map((lane) => ({ lane, gate, params: params() })) });
  const one = (bytes.length - head) / 2;
  const first = bytes.subarray(head, head + one), second = bytes.subarray(head + one);
  assert.equal(second.length, one);
  // Lane and viewport index differ; everything after them is the same.
  assert.deepEqual(Array.from(first.subarray(0, 8)), [1, 0, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(Array.from(second.subarray(0, 8)), [2, 0, 0, 0, 1, 0, 0, 0]);
  assert.deepEqual(first.subarray(8), second.subarray(8));
});

// The module's parameter record as its C++ declares it (wasm32: doubles on
// 8 bytes, counts on 4, flags on 1): the gate's 26, then cols, maxCrossMs and
// cooldownMs. Read straight out of module memory, it shows where the module
// put each value the page wrote.
const MODULE_PARAMS: ReadonlyArray<readonly [keyof JudgeParams, 'd' | 'u' | 'b']> = [
  ['crossThreshold', 'd'], ['leadMargin', 'd'], ['beforeCeiling', 'd'], ['afterCeiling', 'd'], ['exitMargin', 'd'],
  ['crossOffsetMs', 'd'], ['eventPeak', 'b'], ['confirmFrames', 'u'], ['confirmContinuous', 'b'], ['confirmWindowMs', 'd'],
  ['sequenceMode', 'b'], ['sequenceCoexist', 'b'], ['sequenceWindowMs', 'd'], ['seqBeforeFrames', 'u'],
  ['seqBeforeThreshold', 'd'], ['seqCrossFrames', 'u'], ['seqCrossThreshold', 'd'], ['seqCloseMs', 'd'],
  ['seqPeakDrop', 'd'], ['temporalFallback', 'b'], ['temporalWindowMs', 'd'], ['temporalSideLead', 'd'],
  ['coarsePrefilter', 'b'], ['competeMargin', 'd'], ['minCrossMs', 'd'], ['useLearned', 'b'],
  ['cols', 'u'], ['maxCrossMs', 'd'], ['cooldownMs', 'd'],
];

function moduleParamsOf(p: JudgeParams): Record<string, number | boolean> {
  const viewports = laneViewports(640, 360, 'single');
  const session = open({ roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports,
    gates: [{ lane: 1, viewport: viewports[0]!.viewport, gate: gateWith('g', '门', 'start', { cross: [grid(32, 18, 1)] }), params: p }] });
  try {
    return core.call((qx) => {
      const bytes = new DataView(qx.memory.buffer);
      // The record starts where the page's crossThreshold sits, then its leadMargin.
      for (let at = 0; at + 216 <= bytes.byteLength; at += 8) {
        if (bytes.getFloat64(at, true) !== p.crossThreshold || bytes.getFloat64(at + 8, true) !== p.leadMargin) continue;
        const out: Record<string, number | boolean> = {};
        let offset = at;
        for (const [name, form] of MODULE_PARAMS) {
          const size = form === 'd' ? 8 : form === 'u' ? 4 : 1;
          offset = Math.ceil((offset - at) / size) * size + at;
          out[name] = form === 'd' ? bytes.getFloat64(offset, true) : form === 'u' ? bytes.getUint32(offset, true) : bytes.getUint8(offset) === 1;
          offset += size;
        }
        return out;
      }
      throw new Error('no parameter record in module memory');
    });
  } finally {
    session.close();
  }
}

test('every one of the 29 parameters reaches the module in its own place', () => {
  const numbers = MODULE_PARAMS.filter(([, form]) => form !== 'b').map(([name]) => name);
  const flags = MODULE_PARAMS.filter(([, form]) => form === 'b').map(([name]) => name);
  // Three passes: each flag gets a pattern of its own over them, so any two
  // flags differ in at least one pass.
  for (let pass = 0; pass < 3; pass++) {
    const p = params();
    const bag = p as unknown as Record<string, number | boolean | string>;
    numbers.forEach((name, i) => {
      bag[name] = MODULE_PARAMS.find(([n]) => n === name)![1] === 'u' ? 3 + i * 2 + pass : 0.123456789 + i * 1.5 + pass / 8;
    });
    bag['cols'] = 24 + pass;
    flags.forEach((name, i) => {
      const on = (((i + 1) >> pass) & 1) === 1;
      bag[name] = name === 'eventPeak' ? (on ? 'cross' : 'lead') : on;
    });
    const want: Record<string, number | boolean> = {};
    for (const [name] of MODULE_PARAMS) want[name] = name === 'eventPeak' ? p.eventPeak === 'cross' : bag[name] as number | boolean;
    assert.deepEqual(moduleParamsOf(p), want, `pass ${pass}`);
  }
});
