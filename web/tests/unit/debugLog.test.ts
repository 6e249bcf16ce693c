// The debug trace's near misses, peaks and batching, and the event exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DebugLogWriter, diagParamsOf, type DiagFrame } from '../../src/results/debugLog.ts';
import { EVENT_CSV_HEADER, GateEventRing, type ExportedEvent } from '../../src/results/eventExport.ts';
import { defaultTrackSim, newGate } from '../../src/common/track.ts';

const params = diagParamsOf([newGate('g', '门', 'middle', true)], defaultTrackSim()).get('g');

function writer(): { log: DebugLogWriter; clock: { t: number }; texts: string[] } {
  const clock = { t: 0 };
  const texts: string[] = [];
  const log = new DebugLogWriter({ track: 't' }, {
    fileName: 'debug-20260102.log',
    write: async (_file, text) => {
      texts.push(text);
    },
    now: () => clock.t,
  });
  return { log, clock, texts };
}

const frame = (t: number, cross: number, over: Partial<DiagFrame> = {}): DiagFrame => {
  assert.ok(params);
  return {
    t, lane: 1, gateId: 'g', gateLabel: '门', params, scores: { before: 0.2, cross, after: 0.2 }, lead: 0.03,
    phase: 'idle', ok: false, noSignal: false, ...over,
  };
};

const kinds = (texts: readonly string[]): Array<Record<string, unknown>> =>
  texts.join('').trim().split('\n').map((l) => JSON.parse(l) as Record<string, unknown>);

test('near misses come once per 400 ms and never without signal', async () => {
  const { log, clock, texts } = writer();
  for (const [t, cross, noSignal] of [[0, 0.45, false], [200, 0.46, false], [300, 0.9, true], [400, 0.44, false]] as const) {
    clock.t = t;
    log.frame(frame(t, cross, { noSignal }));
  }
  await log.finish(undefined, new Date(0));
  const lines = kinds(texts);
  const near = lines.filter((l) => l['kind'] === 'near');
  assert.deepEqual(near.map((l) => [l['ms'], l['crossGap'], l['why']]), [[0, 0.1, 'cross+lead'], [400, 0.11, 'cross+lead']]);
  const peak = lines.find((l) => l['kind'] === 'peak');
  assert.equal(peak?.['maxCross'], 0.46, 'the frame without signal does not count');
  assert.equal(peak?.['bestMissGap'], 0.09);
  assert.equal(peak?.['nearCount'], 2);
  assert.equal(lines.at(-1)?.['kind'], 'diag-end');
  log.frame(frame(500, 0.5));
  assert.equal(log.pendingLines, 0, 'a closed writer ignores frames');
});

test('lines are batched until 400 or 2 s', () => {
  const { log, clock, texts } = writer();
  for (let i = 0; i < 150; i++) log.frame(frame(i, 0.1, { phase: i % 2 ? 'idle' : 'approaching' }));
  assert.equal(texts.length, 0);
  assert.ok(log.pendingLines > 100);
  clock.t = 2000;
  log.frame(frame(2000, 0.1));
  assert.equal(log.pendingLines, 0);
});

const event = (seq: number, gateLabel = '门'): ExportedEvent => ({
  seq, lane: 1, gateId: 'g', gateLabel, gateKind: 'middle', at: 1234.56, detectedAt: 1240, confidence: 0.8123,
  width: 0.8123, r2: 0.1, samples: 5, scores: { before: 0.1, cross: 0.8, after: NaN }, via: 'instant', source: 'file',
});

test('the ring keeps the last 500 and exports them', () => {
  const ring = new GateEventRing();
  for (let i = 1; i <= 501; i++) ring.push(event(i));
  assert.equal(ring.list().length, 500);
  const csv = ring.toCsv().split('\r\n');
  assert.equal(csv[0], EVENT_CSV_HEADER);
  assert.equal(csv[1], '2,1,g,门,middle,1234.6,1240.0,0.812,0.812,0.100,5');
  assert.ok(!ring.toCsv().endsWith('\r\n'));
  const json = JSON.parse(ring.toJson()) as Array<Record<string, unknown>>;
  assert.deepEqual(Object.keys(json[0] ?? {}), [
    'seq', 'lane', 'gateId', 'gateLabel', 'gateKind', 'at', 'detectedAt', 'confidence', 'width', 'r2', 'samples', 'scores', 'via', 'source',
  ]);
  ring.clear();
  assert.equal(ring.list().length, 0);
});

test('a label with a comma, quote or line break stays one field', () => {
  const ring = new GateEventRing();
  ring.push(event(1, '左,"大"门\n2'));
  assert.equal(ring.toCsv().split('\r\n')[1], '1,1,g,"左,""大""门\n2",middle,1234.6,1240.0,0.812,0.812,0.100,5');
});
