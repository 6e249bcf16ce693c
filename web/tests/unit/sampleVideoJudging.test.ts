// The sample and track tests over the real judge core module: never started
// or finished without a loaded core, and a session that cannot be rebuilt
// mid-test ends the test with a message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  OfflineTests, SAMPLE_CORE_LOADING, SESSION_LOST, TRACK_CORE_LOADING, type OfflineTestDeps,
} from '../../src/controller/sampleVideoJudging.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { defaultTrackSim, newGate, type Roi } from '../../src/common/track.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { JudgeCore } from '../../src/judge/judgeCore.ts';
import { coreWasmPath } from './support/native.ts';

const wasm = readFileSync(coreWasmPath());

function rig(core: JudgeCore | null) {
  const gate = newGate('g1', '门一', 'start', true);
  gate.signatures.cross = [{ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => Math.cos(i)) }];
  const state = { core, roi: { x: 0, y: 0, w: 1, h: 1 } as Roi, playing: 0, stops: 0, logs: [] as string[] };
  const host: OfflineTestDeps = {
    isSampleVideo: true, singleLane: true, gates: [gate], trackSim: defaultTrackSim(),
    poolOf: () => [], viewports: () => laneViewports(64, 36, 'single'), roi: () => state.roi, altRoi: () => null,
    core: () => state.core, videoTime: 0, frameSeconds: 1 / 30, videoDuration: 2, videoPlaying: true, stepping: false,
    playFrom: () => void state.playing++, resume: () => {}, stop: () => void state.stops++,
    log: (m) => void state.logs.push(m),
    revision: () => 0, openTrace: () => {}, traceFrame: () => {}, closeTrace: () => {},
  };
  const pixels: RgbaFrame = { data: new Uint8Array(64 * 36 * 4).fill(90), width: 64, height: 36 };
  const frame = (tests: OfflineTests, i: number): boolean => tests.handleFrame(pixels, {
    at: 1000 + i * 33, mediaTime: i / 30, presentedFrames: i + 1, dropped: 0, width: 64, height: 36, fps: 30,
  });
  return { tests: new OfflineTests(host), state, frame };
}

test('without a loaded core neither test starts', () => {
  const { tests, state } = rig(null);
  assert.equal(tests.startTrackTest(), TRACK_CORE_LOADING);
  assert.equal(tests.startSampleTest('g1'), SAMPLE_CORE_LOADING);
  assert.equal(tests.run, null);
  assert.equal(state.playing, 0);
});

test('a test that judged no frame never ends as finished', async () => {
  const { tests } = rig(await JudgeCore.fromBytes(wasm));
  assert.equal(tests.startTrackTest(), null);
  tests.finish(true);
  assert.equal(tests.run?.running, false);
  assert.equal(tests.run?.finished, false);
  assert.equal(tests.run?.results[0]?.failed, true);
});

test('a session lost mid-test that cannot be rebuilt ends the test with a message', async () => {
  const { tests, state, frame } = rig(await JudgeCore.fromBytes(wasm));
  assert.equal(tests.startSampleTest('g1'), null);
  for (let i = 0; i < 5; i++) assert.equal(frame(tests, i), true);
  assert.equal(tests.run?.results[0]?.frames, 5);
  // A new region closes the session; the core is gone when it is rebuilt.
  state.roi = { x: 0.1, y: 0, w: 0.9, h: 1 };
  state.core = null;
  assert.equal(frame(tests, 5), true);
  assert.deepEqual([tests.run?.running, tests.run?.finished, tests.run?.error], [false, false, SESSION_LOST]);
  assert.equal(state.stops, 1);
  assert.equal(frame(tests, 6), false);
});

test('a running track test is told apart from a running sample test', async () => {
  const { tests, frame } = rig(await JudgeCore.fromBytes(wasm));
  const flags = (): [boolean, boolean] => [tests.sampleTestRunning, tests.trackTestRunning];
  assert.equal(tests.startTrackTest(), null);
  assert.deepEqual(flags(), [false, true]);
  assert.equal(tests.sampleTest, null);
  frame(tests, 0);
  assert.equal(tests.trackTestState?.results[0]?.templates, 1);
  tests.stop();
  assert.deepEqual(flags(), [false, false]);
  assert.equal(tests.startSampleTest('g1'), null);
  assert.deepEqual(flags(), [true, false]);
  assert.equal(tests.trackTestState, null);
  tests.stop();
  assert.deepEqual(flags(), [false, false]);
});
