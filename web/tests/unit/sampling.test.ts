// Learning a set and adding cross marks from the sample video, with a
// stand-in grabber: what is stored, the refusals, and a track change during
// the grabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AppController } from '../../src/controller/appController.ts';
import { SampleCapture, TOO_MANY_SETS, markedAlreadyMessage, type FrameGrab } from '../../src/controller/sampling.ts';
import { trackOwnerOf } from '../../src/controller/trackOwner.ts';
import { learnFrameTimes, learnWindowOfSim } from '../../src/common/pool.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { newGate, type PoolSample } from '../../src/common/track.ts';
import type { FrameSource } from '../../src/media/frameSource.ts';
import { TRACK_CHANGED } from '../../src/tracks/samplePools.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';

// A picture that changes with the time, so neighbouring frames differ.
function frameAt(t: number): RgbaFrame {
  const width = 64, height = 36, data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const v = 128 + 100 * Math.sin(i * 0.37 + t * 19);
    data.set([v, v, v, 255], i * 4);
  }
  return { data, width, height };
}

function setUp(opts: { hold?: Promise<void> } = {}) {
  const source = {
    onFrame() {}, frameDuration: 1 / 30, currentTime: 2, pause() {}, video: { videoWidth: 64 },
  } as unknown as FrameSource & { currentTime: number };
  const app = new AppController({ source, loadCore: async () => { throw new Error('no core'); }, storage: null });
  app.init();
  app.updateConfig((c) => {
    c.gates = [newGate('g1', '起点', 'start', true)];
    c.laneCount = 1;
    c.trackName = 'T';
  });
  Object.assign(app, { singleSource: true, activeVideoUrl: 'blob:lap', sourceLabel: 'lap.mp4', sourceName: 'lap.mp4' });
  const keeper = new TrackKeeper(trackOwnerOf(app, { markSaved() {}, stopTests() {}, saveConfigSoon() {} }), {
    timers: { set: () => 1, clear: () => {} }, log: () => {},
  });
  let closed = 0;
  const grabber: FrameGrab = {
    duration: 10,
    grab: async (t) => {
      await opts.hold;
      return frameAt(t);
    },
    close: () => void closed++,
  };
  const sampling = new SampleCapture(app, keeper, { openGrabber: async () => grabber, thumbnail: () => undefined, now: () => 5 });
  return { app, source, keeper, sampling, closed: () => closed };
}

test('a learned set holds the frames of its window, a rebuild replaces it, a 16th set is refused', async () => {
  const { app, keeper, sampling, closed } = setUp();
  assert.equal(await sampling.learnFromSampleVideo('g1', 4, 0), null);
  const times = learnFrameTimes(4, 10, 1 / 30, 0.3, learnWindowOfSim(app.config.sim));
  const pool = keeper.pools.get('g1') ?? [];
  assert.deepEqual(pool.filter((s) => s.phase === 'cross').map((s) => s.mediaTime), times.cross);
  assert.ok(pool.every((s) => s.setIndex === 0 && s.videoId === 'lap.mp4' && s.gapSeconds === 0.3));
  assert.equal(closed(), 1);

  assert.equal(await sampling.learnFromSampleVideo('g1', 8, 0), null);
  assert.ok((keeper.pools.get('g1') ?? []).every((s) => (s.mediaTime ?? 0) > 6));

  const full: PoolSample[] = Array.from({ length: 15 }, (_, i) => ({ ...pool[0]!, setIndex: i }));
  keeper.pools.set('g1', full);
  assert.equal(await sampling.learnFromSampleVideo('g1', 4, 15), TOO_MANY_SETS);
  assert.equal(await sampling.learnFromSampleVideo('g1', 4, 3), null);
  assert.equal(new Set(keeper.pools.get('g1')?.map((s) => s.setIndex)).size, 15);
});

test('a new track started while frames are grabbed gets none of them', async () => {
  let release = () => {};
  const hold = new Promise<void>((resolve) => (release = resolve));
  const { keeper, sampling, closed } = setUp({ hold });
  const learning = sampling.learnFromSampleVideo('g1', 4, 0);
  const marking = sampling.addCrossMark('g1');
  keeper.newTrack();
  release();
  assert.equal(await learning, TRACK_CHANGED);
  assert.equal((await marking).error, '正在抓取画面，请稍候');
  assert.equal(keeper.pools.size, 0);
  assert.equal(closed(), 1);
  assert.equal(sampling.isLearning, false);
});

test('cross marks: one set per video, a second mark within 0.02 s refused', async () => {
  const { app, source, keeper, sampling } = setUp();
  const cases: Array<[number, string, string | null, number | null]> = [
    [2, 'lap.mp4', null, 0],
    [2.015, 'lap.mp4', markedAlreadyMessage('lap.mp4', 2.015), null],
    [2.025, 'lap.mp4', null, 0],
    [1, 'other.mp4', null, 1],
  ];
  for (const [t, name, error, setIndex] of cases) {
    source.currentTime = t;
    Object.assign(app, { sourceLabel: name, sourceName: name });
    assert.deepEqual(await sampling.addCrossMark('g1'), { error, setIndex }, `${name} at ${t}`);
  }
  assert.deepEqual(keeper.marks.get('g1')?.map((m) => [m.setIndex, m.mediaTime, m.videoName, m.markedAt]),
    [[0, 2, 'lap.mp4', 5], [0, 2.025, 'lap.mp4', 5], [1, 1, 'other.mp4', 5]]);
});

test('a learned signature with an outlying cell is held to ±8 as the track file keeps it', async () => {
  const { sampling } = setUp();
  // Black but for one bright spot: its cell lies far beyond 8 deviations.
  const grabbed: RgbaFrame = { data: new Uint8Array(64 * 36 * 4), width: 64, height: 36 };
  for (let i = 0; i < 64 * 36; i++) grabbed.data[i * 4 + 3] = 255;
  for (const [x, y] of [[30, 17], [31, 17], [30, 18], [31, 18]]) grabbed.data.set([255, 255, 255, 255], (y! * 64 + x!) * 4);
  const sig = sampling.signatureOf(grabbed);
  const top = Math.max(...sig.gray.map(Math.abs));
  assert.equal(top, 8);
});
