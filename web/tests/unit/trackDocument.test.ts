import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clampNumber, parseCrossMarks, parseSignature, parseTrackDocument } from '../../src/common/trackDocument.ts';
import { appConfigFromDevice, deviceConfigOf, parseDeviceConfig } from '../../src/common/deviceConfig.ts';
import { moveGateInList, newGate } from '../../src/common/track.ts';

test('the page number rule', () => {
  const cases: Array<[unknown, number]> = [
    [null, 0.1],
    ['', 0.1],
    ['  ', 0.1],
    [false, 0.1],
    [[], 0.1],
    [true, 1],
    ['0.5', 0.5],
    [[0.7], 0.7],
    [undefined, 0.55],
    ['abc', 0.55],
    [{}, 0.55],
    [Infinity, 0.55],
    [5, 1],
  ];
  for (const [v, want] of cases) assert.equal(clampNumber(v, 0.55, 0.1, 1), want, JSON.stringify(v));
});

const gate = (extra: Record<string, unknown> = {}) => ({ id: 'g', enabled: true, ...extra });

test('track documents', () => {
  const warnings: string[] = [];
  const read = (doc: unknown) => parseTrackDocument(doc, (m) => warnings.push(m));
  assert.equal(read(null), null);
  assert.equal(read({ gates: [{ id: 5 }, { label: 'x' }] }), null);

  const t = read({
    gates: [gate({ sim: { crossThreshold: null, confirmFrames: 2.6, crossOffsetMs: 12.5 } })],
    sim: { cols: 31.7, maxCrossMs: 1500.5, learnSideMaxFrames: 12.5 },
    aspect: '3:2',
    gateOrder: 'FREE',
    timingGatePriority: 'true',
    learnGapSeconds: 0.46,
    roi: { x: 0.5, w: 0.9 },
  });
  assert.ok(t);
  const sim = t.gates[0]?.sim;
  assert.deepEqual([sim?.crossThreshold, sim?.confirmFrames, sim?.crossOffsetMs], [0.1, 3, 12.5]);
  assert.deepEqual([t.sim.cols, t.sim.maxCrossMs, t.sim.learnSideMaxFrames], [31, 1500.5, 13]);
  assert.deepEqual([t.aspect, t.gateOrder, t.timingGatePriority, t.learnGapSeconds], [undefined, 'strict', false, 0.5]);
  assert.deepEqual(t.roi, { x: 0.5, y: 0, w: 0.5, h: 1 });

  warnings.length = 0;
  const both = read({
    gates: [gate({ kind: 'both', enabled: false }), { id: 'b', label: '二', kind: 'both' }, { id: 'c', label: '', kind: 'odd' }],
  });
  assert.ok(both);
  assert.deepEqual(both.gates.map((g) => [g.kind, g.label, g.enabled]), [['both', 'g', true], ['middle', '二', false], ['middle', 'c', false]]);
  assert.deepEqual(warnings, ['[赛道] 只有第一个门能标记为「起点+终点」，已把「二」改为障碍门']);
});

test('signatures keep every gray value, clamped', () => {
  assert.equal(parseSignature({ gray: [] }), null);
  assert.deepEqual(parseSignature({ cols: 4.4, rows: 200, gray: [12, -9, 'x', 0.5] }), { cols: 4, rows: 96, gray: [8, -8, 0, 0.5] });
  assert.deepEqual(parseSignature({ gray: [1] }), { cols: 32, rows: 18, gray: [1] });
});

test('cross marks: repaired names, sets by source, order', () => {
  const s = { gray: [1, 2] };
  const marks = parseCrossMarks({
    g: [
      { mediaTime: 5, signature: s, videoName: '0123456789ABCDEF.MP4', videoPath: 'C:\\race\\heat 2.mp4' },
      { mediaTime: 2, signature: s, videoName: '0123456789abcdef.mp4' },
      { mediaTime: 1, signature: s, videoPath: '/V/A.mp4', setIndex: 3 },
      { mediaTime: 4, signature: s, videoPath: '/v/a.mp4' },
      { mediaTime: -1, signature: s },
      { mediaTime: null, signature: s },
      { mediaTime: 3, signature: s, cacheId: 'bad id!', videoName: 'x', setIndex: 1 },
    ],
    empty: [{ mediaTime: 1 }],
  });
  assert.deepEqual(Object.keys(marks), ['g']);
  const got = (marks['g'] ?? []).map((m) => [m.mediaTime, m.setIndex, m.cacheId, m.videoName]);
  assert.deepEqual(got, [
    [3, 0, undefined, 'x'],
    [1, 1, undefined, undefined],
    [4, 1, undefined, undefined],
    [5, 2, '0123456789ABCDEF', 'heat 2.mp4'],
    [2, 3, undefined, '0123456789abcdef.mp4'],
  ]);
});

test('device configuration', () => {
  const defaults = parseDeviceConfig(5);
  assert.deepEqual(defaults, {
    version: 6,
    lanes: [1, 2, 3, 4].map((lane) => ({ lane, enabled: true })),
    laneCount: 4,
    camera: { deviceId: '', width: 1920, height: 1080, frameRate: 60 },
    recordDir: '',
    diagLog: null,
    lastTrack: '',
  });
  assert.deepEqual(parseDeviceConfig(null), defaults);
  const c = parseDeviceConfig({
    lanes: [{ lane: 2 }, { lane: 2, enabled: false }, { lane: 9 }],
    laneCount: '1',
    camera: { width: 100, height: null, frameRate: '30', deviceId: 7 },
    recordDir: '  D:\\rec ',
    diagLog: 'yes',
    lastTrack: 3,
    trackName: ' 室内6门 ',
  });
  assert.deepEqual(c.lanes, [{ lane: 2, enabled: true }, { lane: 4, enabled: true }]);
  assert.deepEqual([c.laneCount, c.camera, c.recordDir, c.diagLog, c.lastTrack], [
    4,
    { deviceId: '', width: 320, height: 240, frameRate: 30 },
    'D:\\rec',
    null,
    '室内6门',
  ]);
  assert.deepEqual(parseDeviceConfig({ lanes: [] }).lanes.length, 4);
  const app = appConfigFromDevice(c);
  app.trackName = ' 新 ';
  assert.deepEqual(deviceConfigOf(app), { ...c, lastTrack: '新' });
});

test('moving a gate', () => {
  const gates = ['a', 'b', 'c'].map((id) => newGate(id, id, 'middle'));
  assert.equal(moveGateInList(gates, 'a', -1), false);
  assert.equal(moveGateInList(gates, 'x', 1), false);
  assert.equal(moveGateInList(gates, 'a', 2), true);
  assert.deepEqual(gates.map((g) => g.id), ['b', 'c', 'a']);
});
