// The sample page's self-check and test diagnoses as tables of figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offeredMargin, sampleTestDiagnosis, selfCheckOf, trackTestWhy, type TestFigures } from '../../src/common/sampleChecks.ts';
import { defaultGateSim } from '../../src/common/track.ts';

const sim = { ...defaultGateSim(), crossThreshold: 0.55, leadMargin: 0.06, afterCeiling: 0.8, beforeCeiling: 0.7 };
const figures = (f: Partial<TestFigures>): TestFigures => ({
  frames: 300, qualified: 10, maxCross: 0.9, maxLead: 0.2, crossings: 2, ceilingBlocked: 0, ceilingBlockSide: null,
  mismatch: false, shapeNote: '', ...f,
});

test('the single-gate diagnosis names the first cause that holds', () => {
  const cases: Array<[string, Partial<TestFigures>, Partial<typeof sim>, string]> = [
    ['no frame', { frames: 0, maxCross: 0 }, {}, '诊断：一帧都没扫到'],
    ['cross below the threshold', { maxCross: 0.4 }, {}, '整段最像穿门的画面也只有 40%，低于阈值 55%。多半是「穿门」模板没记在真正的穿门瞬间——重新拖到门框占满画面的时刻记录，或把阈值调到 36% 左右。'],
    ['a low cross never suggests below 0.2', { maxCross: 0.1 }, {}, '或把阈值调到 20% 左右。'],
    ['lead below the margin', { maxLead: 0.04 }, {}, '领先其它阶段只有 4%，三个阶段区分度不够。换更有代表性的时刻记模板（进门前拍远镜头、出门拍门已过去），或把领先余量调到 3%。'],
    ['a small lead suggests at least 0.02', { maxLead: 0.01 }, {}, '或把领先余量调到 2%。'],
    ['after ceiling', { ceilingBlocked: 7, ceilingBlockSide: 'after' }, {}, '有 7 帧穿门分与领先量都够，却被「出门上限」否决了（当前 0.80，1.00 表示不限）'],
    ['before ceiling', { ceilingBlocked: 3, ceilingBlockSide: 'before' }, {}, '却被「进门前上限」否决了（当前 0.70，'],
    ['no crossing, single frame', { crossings: 0 }, { confirmFrames: 1 }, '通常是穿门画面只闪了一两帧。当前是单帧即确认 —— 把「穿门阈值」调低一点'],
    ['no crossing, continuous', { crossings: 0 }, { confirmFrames: 3, confirmContinuous: true }, '当前要求连续 3 帧 ——'],
    ['no crossing, windowed', { crossings: 0 }, { confirmFrames: 2, confirmContinuous: false, confirmWindowMs: 250.4 }, '当前要求凑够 2 帧（允许闪断，窗口 250ms） ——'],
    ['crossings never closed', { crossings: 4 }, {}, '诊断：进入穿门 4 次但都没收尾。检查「出门」模板是否记到了穿门之后的画面；没有出门模板时会靠「最长穿门时长」(1200 ms) 兜底收尾。'],
  ];
  for (const [name, f, s, expected] of cases) {
    const text = sampleTestDiagnosis(figures(f), { ...sim, ...s }, 1200);
    assert.ok(text.startsWith('诊断：') && text.includes(expected), `${name}: ${text}`);
  }
  const note = '模板 32×18，当前画面 24×18（已自动按画幅适配）';
  assert.match(sampleTestDiagnosis(figures({ maxCross: 0.4, mismatch: true, shapeNote: note }), sim, 1200), /另外模板画幅与当前画面不同（模板 32×18.*）/);
  // The shape note belongs to the threshold cause only.
  assert.doesNotMatch(sampleTestDiagnosis(figures({ maxLead: 0.01, mismatch: true, shapeNote: note }), sim, 1200), /画幅/);
});

test('a track-test gate without hits names the ceiling before the threshold', () => {
  const cases: Array<[Partial<TestFigures>, string]> = [
    [{ qualified: 0, ceilingBlocked: 5, ceilingBlockSide: 'after' }, ' · 上限否决 5 帧：「出门上限」压太狠，先调回 1.00'],
    [{ qualified: 0, ceilingBlocked: 5, ceilingBlockSide: 'before' }, ' · 上限否决 5 帧：「进门前上限」压太狠，先调回 1.00'],
    [{ qualified: 0 }, ' · 没有达标帧：模板不像或阈值太高'],
    [{ crossings: 0 }, ' · 达标帧没熬过确认时长：把「穿门阈值」或「领先余量」放宽一档，或调小「确认时长」'],
    [{ crossings: 3 }, ' · 进入穿门 3 次都没收尾：看「出门」模板，或调「最长穿门时长」'],
  ];
  for (const [f, expected] of cases) assert.equal(trackTestWhy(figures(f)), expected);
});

test('the self-check offers a margin only when the gate would then trigger', () => {
  const cases: Array<[number, number, boolean, number | null, boolean]> = [
    // lead, margin, at or above, offered, resample hint
    [0.12, 0.06, true, null, false],
    [0.06, 0.06, true, null, false],
    [0.047, 0.06, false, 0.04, false],
    [0.07, 0.2, false, 0.07, false],
    [0.01, 0.06, false, 0.01, false],
    [0.009, 0.06, false, null, true],
    [0, 0.06, false, null, true],
    [-0.3, 0.06, false, null, true],
  ];
  for (const [lead, margin, ok, offer, hint] of cases) {
    const check = selfCheckOf(lead, margin);
    assert.ok(check, `lead ${lead}`);
    assert.equal(check.ok, ok, `lead ${lead}`);
    assert.equal(check.offer, offer, `lead ${lead}`);
    assert.equal(check.hint !== '', hint, `lead ${lead}`);
    if (check.offer !== null) assert.ok(check.offer <= lead, `offered ${check.offer} for lead ${lead}`);
  }
  assert.equal(selfCheckOf(0.047, 0.06)?.text, '样本自检：最大领先 4.7% 低于领先余量 6.0% —— 按当前余量测不出这个门');
  assert.equal(selfCheckOf(0.12, 0.06)?.text, '样本自检：最大领先 12.0%（领先余量 6.0%）');
  assert.equal(selfCheckOf(-Infinity, 0.06), null);
  // Every lead of a fine grid gets an offer that does not exceed it.
  for (let i = 1; i < 600; i++) {
    const lead = i / 1000;
    const v = offeredMargin(lead);
    if (lead >= 0.01) assert.ok(v !== null && v <= lead && lead - v < 0.01 + 1e-12, `lead ${lead}: ${v}`);
    else assert.equal(v, null);
  }
});
