// The sample and track tests as the controller runs them, over the real
// module: a test takes the frames alone, ends with its source, follows the
// edited track's changes; a race test judges the pools; the debug log
// records live judging and the tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppController } from '../../src/controller/appController.ts';
import { trackOwnerOf } from '../../src/controller/trackOwner.ts';
import type { RgbaFrame, Signature } from '../../src/common/signature.ts';
import { newGate, type PoolSample } from '../../src/common/track.ts';
import { JudgeCore } from '../../src/judge/judgeCore.ts';
import type { FrameMeta, FrameSource } from '../../src/media/frameSource.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';
import { clearGateSamples } from '../../src/tracks/samplePools.ts';
import { installOfflineTests } from '../../src/controller/offlineTestSetup.ts';
import { coreWasmPath } from './support/native.ts';

const wasm = readFileSync(coreWasmPath());
const template = (k: number): Signature => ({ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => Math.cos(i * k)) });

function standInSource(): FrameSource {
  return {
    onFrame() {}, onEnded() {}, advance: 'realtime', frameDuration: 1 / 30, isRunning: true, currentFps: 30, droppedFrames: 0,
    processedFrames: 0, readError: '', currentTime: 0, duration: 10, paused: false, detach() {}, pause() {}, resume() {},
    setLoop() {}, playFrom: async () => {}, useUrl() {}, setAdvanceMode() {}, video: { videoWidth: 64, readyState: 4 },
  } as unknown as FrameSource;
}

async function rig(opts: { diagLog?: boolean } = {}) {
  const core = await JudgeCore.fromBytes(wasm);
  const written: { file: string; text: string }[] = [];
  const app = new AppController({
    source: standInSource(), loadCore: async () => core, storage: null,
    debugWrite: async (file, text) => void written.push({ file, text }), debugFileName: () => 'debug-20270103.log',
  });
  app.init();
  const keeper = new TrackKeeper(trackOwnerOf(app, { markSaved() {}, stopTests() {}, saveConfigSoon() {} }), {
    timers: { set: () => 1, clear: () => {} }, log: () => {},
  });
  app.templatesOf = (g) => ({ ...g.signatures, cross: (keeper.pools.get(g.id) ?? []).filter((s) => s.phase === 'cross').map((s) => s.signature).concat(g.signatures.cross) });
  app.updateConfig((c) => {
    const gate = newGate('g1', '门一', 'start', true);
    gate.signatures.cross = [template(1)];
    c.gates = [gate];
    c.laneCount = 1;
    c.diagLog = opts.diagLog === true ? true : null;
  });
  app.commitTrack();
  await app.ensureCore();
  const tests = installOfflineTests(app, keeper);
  Object.assign(app, { singleSource: true, kind: 'file' });
  const pixels: RgbaFrame = { data: new Uint8Array(64 * 36 * 4), width: 64, height: 36 };
  for (let i = 0; i < 64 * 36; i++) pixels.data.set([128 + 100 * Math.sin(i * 0.37), 90, 60, 255], i * 4);
  let n = 0;
  const frame = (): void => {
    const meta: FrameMeta = { at: 1000 + n * 33, mediaTime: n / 30, presentedFrames: n + 1, dropped: 0, width: 64, height: 36, fps: 30 };
    n += 1;
    app.handleFrame(pixels, meta);
  };
  frame();
  const lines = () => written.flatMap((w) => w.text.trim().split('\n')).map((l) => JSON.parse(l) as Record<string, unknown>);
  return { app, keeper, tests, frame, written, lines };
}

test('a running test takes the frame alone and its diagnostics stand in for live ones', async () => {
  const { app, tests, frame } = await rig();
  app.setListening(true);
  frame();
  assert.equal(app.laneGateStat(1, 'g1')?.frames, 1);
  assert.equal(tests.startSampleTest('g1'), null);
  for (let i = 0; i < 4; i++) frame();
  assert.equal(app.laneGateStat(1, 'g1')?.frames, 1, 'live judging saw none of the tested frames');
  assert.equal(tests.sampleTest?.results[0]?.frames, 4);
  assert.equal(app.diagnosticsOf(1, 'g1'), tests.diagnosticsOf(1, 'g1'));
  assert.ok(app.diagnosticsOf(1, 'g1'));
  assert.equal(app.testDiagnostics, app.diagnosticsOf(1, 'g1'));
  assert.ok(app.costAvg > 0 || app.frameStatsSnapshot.frames > 0, 'tested frames enter the cost average');
});

test('any change of source ends a running test', async () => {
  const cases: [string, (app: AppController) => Promise<unknown>][] = [
    ['stop', async (app) => app.stop()],
    ['another video', (app) => app.openVideoUrl('blob:other', 'other.mp4', 'sample')],
    ['the capture device', (app) => app.startCamera().catch(() => {})],
  ];
  for (const [what, change] of cases) {
    const { app, tests, frame } = await rig();
    assert.equal(tests.startTrackTest(), null);
    frame();
    await change(app);
    assert.equal(tests.running, false, what);
    frame();
    assert.equal(tests.trackTestState?.results[0]?.frames, 1, `${what}: no frame of the new source counted`);
  }
});

test('a change of what is judged during a test rebuilds its session', async () => {
  const { app, tests, frame } = await rig();
  assert.equal(tests.startSampleTest('g1'), null);
  frame();
  assert.equal(tests.sampleTest?.results[0]?.templates, 1);
  app.updateConfig((c) => { c.gates[0]!.signatures = { before: [], cross: [template(1), template(2)], after: [] }; });
  frame();
  assert.equal(tests.sampleTest?.results[0]?.templates, 2, 'the new templates are judged');
});

test('a race test judges the sample pools, a cleared pool at once', async () => {
  const { app, keeper, frame } = await rig();
  app.updateConfig((c) => { c.gates[0]!.signatures.cross = []; });
  const pool: PoolSample[] = [0, 1, 2].map((k) => ({ phase: 'cross', setIndex: 0, signature: template(k + 3) }));
  keeper.pools.set('g1', pool);
  app.setListening(true, true);
  frame();
  frame();
  assert.equal(app.diagnosticsOf(1, 'g1')?.templates, 3);
  clearGateSamples(keeper, 'g1');
  frame();
  assert.notEqual(app.diagnosticsOf(1, 'g1')?.templates, 3);
});

test('with diagnostics on, live judging and a test write their lines; off, nothing', async () => {
  const off = await rig();
  off.app.setListening(true);
  for (let i = 0; i < 5; i++) off.frame();
  off.app.setListening(false);
  await off.app.finishDiag();
  assert.deepEqual(off.written, []);

  const { app, tests, frame, written, lines } = await rig({ diagLog: true });
  app.setListening(true);
  for (let i = 0; i < 5; i++) frame();
  app.setListening(false);
  await new Promise((r) => setTimeout(r, 0));
  const live = lines().map((l) => l['kind']);
  assert.equal(live[0], 'diag-start');
  assert.ok(live.includes('state') && live.includes('perf') && live.includes('peak'), live.join(' '));
  assert.equal(live.at(-1), 'diag-end');
  assert.ok(written.every((w) => w.file === 'debug-20270103.log'));
  written.length = 0;
  assert.equal(tests.startTrackTest(), null);
  for (let i = 0; i < 5; i++) frame();
  tests.stop();
  await new Promise((r) => setTimeout(r, 0));
  const tested = lines();
  assert.deepEqual([tested[0]?.['kind'], tested.at(-1)?.['kind']], ['diag-start', 'diag-end']);
  assert.equal((tested.find((l) => l['kind'] === 'peak') as { frames?: number })?.frames, 5);
});

test('moving and copying a gate through the keeper reach a running race test at once', async () => {
  const { app, keeper, frame } = await rig();
  app.updateConfig((c) => { c.gates.push({ ...newGate('g2', '门二', 'middle', true), signatures: { before: [], cross: [template(2)], after: [] } }); });
  app.setListening(true, true);
  frame();
  assert.deepEqual(app.judgingGates.map((g) => g.id), ['g1', 'g2']);
  keeper.moveGate('g2', -1);
  assert.deepEqual(app.judgingGates.map((g) => g.id), ['g2', 'g1']);
  const copy = keeper.duplicateGate('g1');
  assert.deepEqual(app.judgingGates.map((g) => g.id), ['g2', 'g1', copy]);
});

test('an order rejection while the debug log is open writes its reject line', async () => {
  const { app, frame, lines } = await rig({ diagLog: true });
  app.updateConfig((c) => { c.gates.push({ ...newGate('g2', '门二', 'middle', true), signatures: { before: [], cross: [template(2)], after: [] } }); });
  app.commitTrack();
  app.setListening(true);
  frame();
  const at = 1000;
  assert.equal(app.acceptGateHit({ lane: 1, gateId: 'g2', gateLabel: '门二', at, detectedAt: at + 40, scores: { before: 0.1, cross: 0.7123, after: 0.2 }, r2: 0.5 }), false);
  app.setListening(false);
  await new Promise((r) => setTimeout(r, 0));
  const reject = lines().find((l) => l['kind'] === 'reject');
  assert.deepEqual({ ...reject, ms: 0 }, {
    v: 1, kind: 'reject', ms: 0, lane: 1, gate: 'g2', label: '门二', expected: '门一', reason: '顺序不符：应该先过「门一」',
    cross: 0.712, before: 0.1, after: 0.2, lead: 0.5, phase: 'cooldown',
  });
});
