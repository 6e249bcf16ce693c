// The judge log's lap analysis and lines, and the sink that writes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JudgeRunLog, judgeRunMeta, median, runSourceText, type LoggedPass } from '../../src/results/judgeLog.ts';
import { defaultTrackSim, newGate } from '../../src/common/track.ts';
import { JudgeLogSink } from '../../src/bridge/judgeLogs.ts';

const start = new Date(2026, 0, 2, 3, 4, 5);
const gates = [newGate('g1', '起点', 'both', true), newGate('g2', '拱门', 'middle', true)];

function runLog(leadMargin = 0.06): JudgeRunLog {
  const sim = { ...defaultTrackSim(), leadMargin };
  const meta = judgeRunMeta({ at: start, track: ' ', source: '录像', mode: 'laps', lapCount: 3, gateOrder: 'strict', gates, sim, test: false });
  return new JudgeRunLog(meta, 1000, start);
}

const pass = (gateLabel: string, at: number, over: Partial<LoggedPass> = {}): LoggedPass => ({
  lane: 1, gateId: gateLabel, gateLabel, gateKind: 'middle', at, confidence: 0.81234, r2: 0.2,
  scores: { before: 0.1, cross: 0.8, after: NaN }, via: 'instant', ...over,
});

const parsed = (lines: readonly string[]): Array<Record<string, unknown>> => lines.map((l) => JSON.parse(l) as Record<string, unknown>);

test('the run starts with its settings', () => {
  const [first, ...rest] = parsed(runLog().drainLines());
  assert.equal(rest.length, 0);
  assert.deepEqual(Object.keys(first ?? {}).slice(0, 6), ['v', 'kind', 'at', 'run', 'id', 'track']);
  assert.equal(first?.['run'], '20260102-030405');
  assert.equal(first?.['track'], '未命名赛道');
  const g = (first?.['gates'] as Array<{ sim: Record<string, unknown> }>)[0];
  assert.equal(Object.keys(g?.sim ?? {}).length, 26);
  assert.deepEqual([runSourceText(' ', 'camera'), runSourceText('', 'file'), runSourceText('A.mp4', 'file')], ['采集卡', '录像', 'A.mp4']);
});

test('a long lap against the median is a missed gate, not merged laps', () => {
  const log = runLog();
  const laps = [30000, 31000, 29000, 66000];
  for (let i = 1; i <= laps.length; i++) {
    log.noteHit(pass('起点', 1000 + i));
    log.noteHit(pass('拱门', 1000 + i));
    log.noteLaps(1, laps.slice(0, i));
  }
  assert.equal(median(log.laps.map((l) => l.lapMs)), 30500);
  const fourth = log.laps[3];
  assert.equal(fourth?.ratio, 2.164);
  assert.deepEqual(fourth?.suspect, ['圈速是中位圈的 2.16 倍：疑似漏判一个门']);
  assert.deepEqual(log.noteLaps(1, laps), [], 'an unchanged report writes nothing');
});

test('missing gates, weak leads and laps without a lead', () => {
  const cases: Array<[string, number, LoggedPass[], string[]]> = [
    ['a gate not seen', 0.06, [pass('起点', 1, { r2: 0.5 })], ['本圈没判到：拱门']],
    ['weak lead', 0.06, [pass('起点', 1, { r2: 0.05 }), pass('拱门', 2, { r2: 0.5 })],
      ['「起点」领先量只有 0.050（余量 0.06），模板接近临界']],
    ['no margin, no weak lead', 0, [pass('起点', 1, { r2: 0.01 }), pass('拱门', 2, { r2: 0.5 })], []],
    // A pass at lead 0 is the weakest of all, ahead of a weak positive one.
    ['lead 0', 0.06, [pass('起点', 1, { r2: 0.05 }), pass('拱门', 2, { r2: 0 })],
      ['「拱门」领先量只有 0.000（余量 0.06），模板接近临界']],
    ['temporal', 0.06, [pass('起点', 1, { r2: 0.5 }), pass('拱门', 2, { via: 'temporal', confidence: 0.6 })],
      ['「拱门」1 次靠时序兜底命中（最高峰值 0.600）：侧翼模板与该姿态太像，建议补采样']],
  ];
  for (const [what, margin, hits, want] of cases) {
    const log = runLog(margin);
    for (const h of hits) log.noteHit(h);
    const [lap] = log.noteLaps(1, [30000]);
    assert.deepEqual(lap?.suspect, want, what);
  }
});

test('laps after a timer reset are logged again from the first', () => {
  const log = runLog();
  assert.equal(log.noteLaps(1, [30000, 30000, 30000], 0).length, 3);
  const again = log.noteLaps(1, [30000, 30000, 30000, 30000], 1);
  assert.deepEqual(again.map((l) => l.lap), [1, 2, 3, 4]);
});

test('the end line sums up the run', () => {
  const log = runLog();
  log.noteReject({ lane: 1, gateId: 'g2', gateLabel: '拱门', at: 1500, reason: '顺序不符' });
  log.noteMissPeak({ lane: 1, gateId: 'g2', gateLabel: '拱门', at: 2000, cross: 0.5, lead: 0, why: 'cross', crossThreshold: 0.55, leadMargin: 0.06, gap: 0.05 });
  log.noteMissPeak({ lane: 1, gateId: 'g2', gateLabel: '拱门', at: 2100, cross: 0.4, lead: 0, why: 'cross', crossThreshold: 0.55, leadMargin: 0.06, gap: 0.15 });
  log.noteLaps(1, [30000]);
  const end = parsed(log.finish(new Date(2026, 0, 3), { frames: 1 })).at(-1);
  assert.equal(end?.['kind'], 'end');
  assert.equal(end?.['suspectCount'], 1);
  assert.equal(end?.['rejects'], 1);
  assert.deepEqual((end?.['missPeak'] as Array<{ ms: number }>).map((p) => p.ms), [1000]);
  assert.deepEqual(end?.['frameStats'], { frames: 1 });
});

test('a run that passes midnight writes on in the next day\'s file', async () => {
  const writes: string[] = [];
  let day = new Date(2026, 0, 2, 23, 59, 59);
  const sink = new JudgeLogSink(async (file) => {
    writes.push(file);
    if (writes.length === 1) throw new Error('disk full');
  }, () => day);
  void sink.write(['{"a":1}']);
  day = new Date(2026, 0, 3, 0, 0, 1);
  await sink.write(['{"b":2}']);
  assert.deepEqual(writes, ['judge-20260102.log', 'judge-20260103.log'], 'a failed write does not stop the chain');
});
