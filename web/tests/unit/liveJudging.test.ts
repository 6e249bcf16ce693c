// The judging controller's live session against the real module: what judges
// nothing never rebuilds it, a failed build is tried once per key, a session
// is built and warmed up off the frame path, and a module fault is recovered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppController } from '../../src/controller/appController.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { newGate } from '../../src/common/track.ts';
import { paramNotFiniteMessage } from '../../src/common/judgeJob.ts';
import { JudgeCore } from '../../src/judge/judgeCore.ts';
import type { FrameMeta, FrameSource } from '../../src/media/frameSource.ts';
import { coreWasmPath } from './support/native.ts';

const wasm = readFileSync(coreWasmPath());

// The controller's view of the video element, without a DOM.
function standInSource(): FrameSource {
  return {
    onFrame() {}, advance: 'realtime', frameDuration: 1 / 30, isRunning: true, currentFps: 30, droppedFrames: 0,
    processedFrames: 0, readError: '', detach() {}, pause() {}, video: { videoWidth: 64 },
  } as unknown as FrameSource;
}

async function racing(): Promise<{ app: AppController; core: JudgeCore; frame: (i: number) => void }> {
  const core = await JudgeCore.fromBytes(wasm);
  const app = new AppController({ source: standInSource(), loadCore: async () => core, storage: null });
  app.init();
  app.updateConfig((c) => {
    const gate = newGate('g1', '门一', 'start', true);
    gate.signatures.cross = [{ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => Math.cos(i)) }];
    c.gates = [gate];
    c.laneCount = 1;
  });
  app.commitTrack();
  await app.ensureCore();
  const pixels: RgbaFrame = { data: new Uint8Array(64 * 36 * 4).fill(90), width: 64, height: 36 };
  const frame = (i: number): void => {
    const meta: FrameMeta = { at: 1000 + i * 33, mediaTime: i / 30, presentedFrames: i + 1, dropped: 0, width: 64, height: 36, fps: 30 };
    app.handleFrame(pixels, meta);
  };
  frame(0); // the frame size is known before racing starts
  app.setListening(true);
  await new Promise((r) => setTimeout(r, 0));
  return { app, core, frame };
}

test('the session is built before the first raced frame and only what is judged rebuilds it', async () => {
  const { app, frame } = await racing();
  assert.equal(app.liveSessionBuilds, 1, 'built off the frame path');
  for (let i = 1; i < 4; i++) frame(i);
  assert.equal(app.liveSessionBuilds, 1);
  assert.equal(app.laneGateStat(1, 'g1')?.frames, 3, 'the raced frames only');

  const cases: [string, (a: AppController) => void, number][] = [
    ['a device setting', (a) => a.updateConfig((c) => { c.diagLog = true; c.camera.width = 1280; }), 1],
    ['the edited track alone', (a) => a.updateConfig((c) => { c.gates[0]!.label = '改名'; }), 1],
    ['committing the edited track', (a) => a.commitTrack(), 2],
    ['committing it unchanged again', (a) => a.commitTrack(), 2],
  ];
  let i = 4;
  for (const [what, change, builds] of cases) {
    change(app);
    frame(i++);
    assert.equal(app.liveSessionBuilds, builds, what);
  }
  assert.equal(app.laneGateStat(1, 'g1')?.frames, 7, 'statistics kept across the changes');
});

test('a session that cannot be built is tried once for its key', async () => {
  const { app, frame } = await racing();
  const warned: string[] = [];
  const warn = console.warn;
  console.warn = (...args: unknown[]) => warned.push(args.join(' '));
  try {
    app.updateConfig((c) => { c.sim.cooldownMs = NaN; });
    app.commitTrack();
    for (let i = 1; i < 6; i++) frame(i);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(app.sessionError, paramNotFiniteMessage('门一', 'cooldownMs', NaN));
    assert.equal(warned.filter((w) => w.startsWith('[判定] 建判定会话失败')).length, 1);
    app.updateConfig((c) => { c.sim.cooldownMs = 800; });
    app.commitTrack();
    frame(7);
    assert.equal(app.sessionError, '');
    assert.equal(app.liveSessionBuilds, 2);
  } finally {
    console.warn = warn;
  }
});

test('after a module fault the next frames rebuild the session on the fresh instance', async () => {
  const { app, core, frame } = await racing();
  frame(1);
  assert.throws(() => core.call((qx) => qx.qx_alloc(0xfffffff0)), /判定核心出错/);
  // The frame source catches what a frame throws; here the handler must not.
  frame(2);
  await core.whenReady();
  frame(3);
  frame(4);
  assert.equal(app.liveSessionBuilds, 2);
  assert.equal(app.sessionError, '');
  assert.equal(app.diagnosticsOf(1, 'g1')?.phase, 'idle');
});

test('every settings change asks for the device configuration to be written', () => {
  const app = new AppController({ source: standInSource(), storage: null });
  app.init();
  let asked = 0;
  app.onConfigChanged(() => { asked += 1; });
  app.updateConfig((c) => { c.laneCount = 1; });
  app.updateConfig((c) => { c.laneCount = 4; });
  assert.equal(asked, 2, 'a lane-count change from a panel would otherwise never reach the file');
});

test('a failed core load is tried once: frames and settings changes never load it again', async () => {
  let loads = 0;
  const app = new AppController({ source: standInSource(), storage: null, loadCore: async () => {
    loads += 1;
    throw new Error('加载判定核心失败：HTTP 404（/assets/qx_core.wasm）');
  } });
  const warned: string[] = [];
  const warn = console.warn;
  console.warn = (...args: unknown[]) => warned.push(args.join(' '));
  try {
    app.init();
    app.updateConfig((c) => {
      const gate = newGate('g1', '门一', 'start', true);
      gate.signatures.cross = [{ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => Math.cos(i)) }];
      c.gates = [gate];
      c.laneCount = 1;
    });
    app.commitTrack();
    await app.ensureCore();
    app.setListening(true);
    const pixels: RgbaFrame = { data: new Uint8Array(64 * 36 * 4).fill(90), width: 64, height: 36 };
    for (let i = 0; i < 10; i++) {
      app.handleFrame(pixels, { at: 1000 + i * 33, mediaTime: i / 30, presentedFrames: i + 1, dropped: 0, width: 64, height: 36, fps: 30 });
      app.updateConfig((c) => { c.sim.cooldownMs = 800 + i; });
      await new Promise((r) => setTimeout(r, 0));
    }
    assert.equal(loads, 1);
    assert.deepEqual(warned.filter((w) => w.startsWith('[判定] 加载 wasm 判定核心失败：')).length, 1);
    assert.match(app.stats().error, /HTTP 404/);
  } finally {
    console.warn = warn;
  }
});
