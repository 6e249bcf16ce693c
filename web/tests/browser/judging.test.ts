// The page judges the generated four-lane course video in Chromium, once
// stepped frame by frame from a file and once in real time from Chromium's
// fake capture device, against what qx-cli test finds on the same track and
// video.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import { FRAME_MS, VIDEOS, captureFile, doubledCourseVideos, sampleCourseTrack } from './courseTrack.ts';
import type { Hit } from './courseTrack.ts';
import { openHookedPage, servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
let work = '';
let trackText = '';
let truth: Hit[] = [];
let server: PageServer;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  assert.ok(existsSync(join(VIDEOS, 'quad.mp4')), `no course videos in ${VIDEOS}`);
  work = mkdtempSync(join(tmpdir(), 'qx-judging-'));
  ({ trackText, truth } = sampleCourseTrack(work));
  assert.ok(truth.length >= 30, `qx-cli found only ${truth.length} crossings`);
  server = await servePage(DIST, HOOKS);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A page with a controller judging the sampled track on four lanes, its
// templates the sample pools as qx-cli chooses them.
async function judgingPage(browser: Browser, prepare?: (page: Page) => Promise<void>, text = trackText,
  media = [join(VIDEOS, 'quad.mp4')]): Promise<{ page: Page; errors: string[] }> {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await prepare?.(page);
  await openHookedPage(page, server, DIST, '__qxTest', media);
  await page.evaluate(async (text) => {
    const qx = (window as any).__qxTest;
    const track = qx.parseTrackDocument(JSON.parse(text));
    const app = new qx.AppController({ storage: null });
    app.init();
    app.updateConfig((c: any) => {
      c.gates = track.gates.map((g: any) => ({ ...g, signatures: qx.templateSource(track.samples[g.id] ?? [], g.signatures).templates }));
      c.sim = track.sim;
      c.gateOrder = track.gateOrder;
      c.laneCount = 4;
    });
    app.commitTrack();
    await app.ensureCore();
    (window as any).__app = app;
  }, text);
  return { page, errors: problems.errors };
}

interface Judged {
  events: Hit[];
  clocks: string[];
  builds: number;
  error: string;
  rejects: number;
  inWorker: boolean;
}

const readJudged = (page: Page): Promise<Judged> => page.evaluate(() => {
  const app = (window as any).__app;
  return {
    events: app.events.list().map((e: any) => ({ lane: e.lane, gateId: e.gateId, at: e.at })),
    clocks: [...new Set(app.events.list().map((e: any) => e.clock))] as string[],
    builds: app.liveSessionBuilds,
    error: app.stats().error,
    rejects: app.orderRejects,
    inWorker: app.judgesInWorker,
  };
});

// Pairs each expected crossing with the nearest unused event of its lane and
// gate; returns what stays unmatched on either side.
function unmatched(expected: Hit[], events: Hit[], tolerance: number, offset = 0): { missed: Hit[]; extra: Hit[] } {
  const left = [...events];
  const missed: Hit[] = [];
  for (const e of expected) {
    let best = -1;
    for (let i = 0; i < left.length; i++) {
      const c = left[i]!;
      if (c.lane !== e.lane || c.gateId !== e.gateId || Math.abs(c.at - offset - e.at) > tolerance) continue;
      if (best < 0 || Math.abs(c.at - offset - e.at) < Math.abs(left[best]!.at - offset - e.at)) best = i;
    }
    if (best < 0) missed.push(e);
    else left.splice(best, 1);
  }
  return { missed, extra: left };
}

test('stepped through a video file the page finds every crossing qx-cli finds, within a frame', async () => {
  const browser = await launchChromium();
  try {
    const { page, errors } = await judgingPage(browser);
    const duration = await page.evaluate(async () => {
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('step');
      return app.videoDuration;
    });
    // Racing starts once the picture's size is known, as when a user starts it.
    await page.waitForFunction(() => (window as any).__app.frameW > 0, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const app = (window as any).__app;
      app.setListening(true);
      await app.source.playFromStart();
    });
    assert.ok(duration > 40, `the page reads a duration of ${duration} s`);
    // Stepping ends one step short of the end margin; bounded by a generous limit.
    await page.waitForFunction((d) => {
      const app = (window as any).__app;
      return app.source.currentTime >= d - 0.05 - 1 / 30 - 0.001;
    }, duration, { timeout: 240000, polling: 500 });
    const judged = await readJudged(page);
    assert.equal(judged.error, '');
    assert.deepEqual(judged.clocks, ['media']);
    assert.equal(judged.builds, 1, 'one live session for the whole run');
    const { missed, extra } = unmatched(truth, judged.events, FRAME_MS + 1e-6);
    assert.deepEqual({ missed, extra }, { missed: [], extra: [] });
    assert.equal(judged.rejects, 0);
    // The off-screen grabber hands out the asked frame of the same file.
    const grabbed = await page.evaluate(async () => {
      const url = (window as any).__app.activeVideoUrl;
      const grabber = await (window as any).__qxTest.VideoFrameGrabber.open(url);
      const frames = [await grabber.grab(2), await grabber.grab(30)];
      grabber.close();
      return { sizes: frames.map((f: any) => f && `${f.width}x${f.height}`), skipped: grabber.skipped };
    });
    assert.deepEqual(grabbed, { sizes: ['640x360', '640x360'], skipped: 0 });
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('a 1280×720 quad race, stepped as a race test, gives qx-cli test\'s passes, pass for pass, on the same frames', async () => {
  const videos = doubledCourseVideos(work);
  const hd = sampleCourseTrack(join(work, 'hd'), {}, videos);
  assert.ok(hd.truth.length >= 30, `qx-cli found only ${hd.truth.length} crossings`);
  const browser = await launchChromium();
  try {
    const { page, errors } = await judgingPage(browser, undefined, hd.trackText, [join(videos, 'quad.mp4')]);
    const duration = await page.evaluate(async () => {
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('step');
      return app.videoDuration;
    });
    await page.waitForFunction(() => (window as any).__app.frameW > 0, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const app = (window as any).__app;
      app.setListening(true, true);
      await app.source.playFromStart();
    });
    await page.waitForFunction((d) => {
      const app = (window as any).__app;
      return app.source.currentTime >= d - 0.05 - 1 / 30 - 0.001;
    }, duration, { timeout: 240000, polling: 500 });
    const judged = await readJudged(page);
    assert.equal(judged.error, '');
    // qx-cli gives whole milliseconds: passes are compared by their frame.
    const at = (h: Hit): Hit => ({ ...h, at: Math.round(h.at / FRAME_MS) });
    const byTime = (a: Hit, b: Hit): number => a.at - b.at || a.lane - b.lane || a.gateId.localeCompare(b.gateId);
    assert.deepEqual(judged.events.map(at).sort(byTime), hd.truth.map(at).sort(byTime));
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('in real time from the fake capture device the page finds the same crossings', async () => {
  // The capture starts at the recording's first frame and loops; 16 s hold
  // the first lap of every lane.
  const seconds = 16;
  const y4m = captureFile(work, seconds);
  const browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-video-capture=${y4m}`]);
  try {
    const { page, errors } = await judgingPage(browser);
    const notes: string[] = [];
    page.on('console', (m) => { if (m.text().startsWith('[判定]')) notes.push(m.text()); });
    const devices = await page.evaluate(async () => {
      const app = (window as any).__app;
      await app.whenWorkerSettled();
      const list = await (window as any).__qxTest.listCaptureDevices();
      await app.startCamera();
      app.setListening(true);
      return list.length;
    });
    assert.ok(devices >= 1);
    await page.waitForTimeout(seconds * 1000 + 1500);
    const judged = await readJudged(page);
    await page.evaluate(() => (window as any).__app.stop());
    assert.equal(judged.error, '');
    assert.deepEqual(judged.clocks, ['page']);
    // Chromium judges in the worker, which reads the capture track itself.
    assert.equal(judged.inWorker, true);
    assert.ok(notes.includes('[判定] 采集画面由判定线程直接读取'), notes.join('\n'));
    // Real time: page-clock times, so the recording's zero is found from the
    // first event (the first crossing of all, lane 1 at its start gate).
    // Tolerance three frames: a frame may be dropped under load and display
    // times jitter by a few milliseconds.
    const tolerance = 3 * FRAME_MS;
    const first = judged.events[0];
    assert.ok(first, 'no crossing judged');
    const offset = first.at - truth[0]!.at;
    const inLoop = (h: Hit): boolean => h.at - offset < seconds * 1000 - 500;
    const { missed, extra } = unmatched(truth.filter((h) => h.at < seconds * 1000 - 500), judged.events.filter(inLoop),
      tolerance, offset);
    assert.deepEqual({ missed, extra }, { missed: [], extra: [] });
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('the judging worker gives frame for frame the results of judging on the page thread', async () => {
  const browser = await launchChromium();
  try {
    const { page, errors } = await judgingPage(browser);
    const compared = await page.evaluate(async () => {
      const qx = (window as any).__qxTest;
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.pauseVideo();
      const video = app.source.video as HTMLVideoElement;
      while (!video.videoWidth) await new Promise((r) => setTimeout(r, 50));
      app.frameW = video.videoWidth;
      app.frameH = video.videoHeight;
      app.refreshViewports();
      const job = qx.buildJudgeJob(app.buildLiveJob());
      const core = await app.ensureCore();
      const here = new qx.JudgeSessionHandle(core, job.slice());
      const waiting = new Map<string, (v: unknown) => void>();
      const answer = (kind: string): Promise<any> => new Promise((r) => waiting.set(kind, r));
      const worker = await qx.WorkerJudging.start(core.compiled, {
        result: (r: unknown) => waiting.get('result')?.(r),
        session: (_e: number, info: unknown, error: string) => waiting.get('session')?.({ info, error }),
        size: () => waiting.get('result')?.(null),
        error: (_e: number, message: string) => waiting.get('result')?.({ error: message }),
      });
      if (!worker) return { error: 'no worker' };
      const built = answer('session');
      worker.newSession(1, job, video.videoWidth, video.videoHeight);
      if ((await built).error) return { error: (await built).error };
      // The page thread reads each frame as the worker does: its planes through
      // the judge core, with the file's tags (the course video is untagged).
      const tags = { matrix: 'bt601', fullRange: false };
      const pixels = new qx.CorePixels(core);
      // Sixty frames across the first crossings of lanes 1 and 2.
      let same = 0, passes = 0;
      const differing: number[] = [];
      for (let i = 0; i < 60; i++) {
        const t = 1.6 + i / 30 + 0.0001;
        await new Promise<void>((resolve) => {
          video.requestVideoFrameCallback(() => resolve());
          video.currentTime = t;
        });
        const shown = new VideoFrame(video);
        const frame = await pixels.read(shown, tags);
        shown.close();
        if (!frame) return { error: 'no planes to read' };
        const mine = here.push(frame, t * 1000);
        const theirs = answer('result');
        const meta = { at: t * 1000, mediaTime: t, presentedFrames: i + 1, dropped: 0, width: frame.width, height: frame.height, fps: 30 };
        if (!worker.sendElementFrame(video, meta, 1, tags)) return { error: 'frame not handed over' };
        const got = await theirs;
        if (JSON.stringify(got?.result) === JSON.stringify(mine)) same += 1;
        else differing.push(i);
        passes += mine.events.length;
      }
      here.close();
      worker.terminate();
      return { same, passes, differing };
    });
    assert.deepEqual(compared, { same: 60, passes: compared.passes, differing: [] });
    assert.ok((compared.passes ?? 0) >= 2, `only ${compared.passes} passes among the compared frames`);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('without workers the page judges on its own thread, and says so', async () => {
  const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const notes: string[] = [];
    const { page, errors } = await judgingPage(browser, async (p) => {
      p.on('console', (m) => { if (m.text().startsWith('[判定]')) notes.push(m.text()); });
      await p.addInitScript(() => { delete (window as any).Worker; });
    });
    await page.evaluate(async () => {
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('realtime');
    });
    await page.waitForFunction(() => (window as any).__app.frameW > 0, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const app = (window as any).__app;
      app.setListening(true);
      await app.source.playFromStart();
    });
    await page.waitForFunction(() => (window as any).__app.source.currentTime >= 8, null, { timeout: 60000, polling: 100 });
    const judged = await readJudged(page);
    await page.evaluate(() => (window as any).__app.stop());
    assert.equal(judged.inWorker, false);
    assert.equal(judged.error, '');
    assert.ok(judged.events.length >= 3, `only ${judged.events.length} passes in the first 8 s`);
    assert.ok(notes.some((n) => n.includes('改在页面主线程判定')), notes.join('\n'));
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

// A minimised window as the page meets it: document.hidden, "visibilitychange"
// and no animation frames until it shows again, while timers and the video's
// frames go on. Headless Chromium keeps every page visible, so it is played.
function emulateVisibility(): void {
  let hidden = false;
  let nextId = 1;
  const held = new Map<number, FrameRequestCallback>();
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.requestAnimationFrame = (run) => {
    if (!hidden) return request(run);
    held.set(-nextId, run);
    return -nextId++;
  };
  window.cancelAnimationFrame = (id) => (id < 0 ? void held.delete(id) : cancel(id));
  (window as any).__setHidden = (on: boolean) => {
    if (on === hidden) return;
    hidden = on;
    if (!on) {
      for (const run of held.values()) request(run);
      held.clear();
    }
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

test('every accepted pass of the quad video reaches the routing exactly once, hidden or not', async () => {
  const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const { page, errors } = await judgingPage(browser, async (p) => void await p.addInitScript(emulateVisibility));
    await page.evaluate(async () => {
      const qx = (window as any).__qxTest;
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('realtime');
      const routed: { lane: number; gateId: string; at: number; hidden: boolean }[] = [];
      const routing = {
        noteRejects: () => {},
        routeGatePasses: (events: any[]) => {
          for (const e of events) routed.push({ lane: e.lane, gateId: e.gateId, at: e.at, hidden: document.hidden });
        },
        sendTimingUpdate: () => {},
      };
      const none = (): void => {};
      const displays = { drawPreview: none, refreshPeriodic: none, updateLaneTiming: none, notify: none, afterPasses: none };
      const loop = new qx.RenderLoop(app, displays, routing);
      loop.start();
      Object.assign(window, { __routed: routed, __loop: loop });
    });
    await page.waitForFunction(() => (window as any).__app.frameW > 0, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const app = (window as any).__app;
      app.setListening(true);
      await app.source.playFromStart();
    });
    // Video seconds at which the window hides and shows again: each phase
    // holds crossings of several lanes, the last ends visible.
    const video = (): Promise<number> => page.evaluate(() => (window as any).__app.source.currentTime as number);
    for (const [at, hidden] of [[3, true], [9, false], [13, true], [18, false], [21, false]] as const) {
      await page.waitForFunction((t) => (window as any).__app.source.currentTime >= t, at, { timeout: 120000, polling: 50 });
      await page.evaluate((on) => (window as any).__setHidden(on), hidden);
    }
    assert.ok(await video() >= 21);
    const frames = await page.evaluate(() => {
      (window as any).__app.stop();
      return (window as any).__loop.frames as number;
    });
    // The passes of the last judged frame go with the next animation frame.
    await page.waitForFunction((n) => (window as any).__loop.frames > n + 1, frames, { timeout: 15000 });
    const { accepted, routed } = await page.evaluate(() => ({
      accepted: (window as any).__app.events.list().map((e: any) => ({ lane: e.lane, gateId: e.gateId, at: e.at })) as Hit[],
      routed: (window as any).__routed as (Hit & { hidden: boolean })[],
    }));
    assert.ok(accepted.length >= 10, `only ${accepted.length} passes accepted`);
    assert.deepEqual(routed.map(({ lane, gateId, at }) => ({ lane, gateId, at })), accepted);
    const hiddenRouted = routed.filter((r) => r.hidden).length;
    assert.ok(hiddenRouted > 0 && hiddenRouted < routed.length, `${hiddenRouted} of ${routed.length} routed while hidden`);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test('the preview\'s copy of a frame is offered only while it is the frame the video shows', async () => {
  const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const { page, errors } = await judgingPage(browser);
    await page.evaluate(async () => {
      const app = (window as any).__app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('realtime');
    });
    await page.waitForFunction(() => (window as any).__app.source.currentTime > 1, null, { timeout: 30000 });
    // Pixels (of 640×360) where the offered copy and the video's own picture
    // differ; -1 without a copy.
    const differing = (): Promise<number> => page.evaluate(() => {
      const source = (window as any).__app.source;
      const copy: HTMLCanvasElement | null = source.picture;
      if (!copy) return -1;
      const video: HTMLVideoElement = source.video;
      const canvas = document.createElement('canvas');
      canvas.width = copy.width;
      canvas.height = copy.height;
      const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
      ctx.drawImage(video, 0, 0);
      const shown = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const kept = copy.getContext('2d')!.getImageData(0, 0, copy.width, copy.height).data;
      let n = 0;
      for (let i = 0; i < shown.length; i += 4) {
        if (Math.max(Math.abs(shown[i]! - kept[i]!), Math.abs(shown[i + 1]! - kept[i + 1]!), Math.abs(shown[i + 2]! - kept[i + 2]!)) > 8) n += 1;
      }
      return n;
    });
    const settle = (): Promise<unknown> => page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    await page.evaluate(() => (window as any).__app.source.pause());
    await settle();
    assert.equal(await differing(), 0, 'paused: the copy is the shown frame');
    for (const [seconds, situation] of [[12.5, 'a seek while paused'], [3.2, 'a seek back']] as const) {
      await page.evaluate((t) => (window as any).__app.source.seek(t), seconds);
      await page.waitForFunction((t) => {
        const v = (window as any).__app.source.video;
        return !v.seeking && Math.abs(v.currentTime - t) < 0.1;
      }, seconds, { timeout: 15000 });
      await settle();
      const n = await differing();
      assert.ok(n === -1 || n === 0, `${situation}: ${n} pixels of an older frame offered`);
    }
    // Stepping judges every frame where the seek lands: between the steps the
    // copy is offered, and it is the frame shown. Bounded by a number of looks.
    await page.evaluate(async () => {
      const app = (window as any).__app;
      app.setAdvanceMode('step');
      await app.source.playFrom(20);
    });
    const looks: number[] = [];
    while (looks.length < 200 && !looks.includes(0)) {
      looks.push(await differing());
      // A paused run leaves the element at the frame judged last.
      if (looks.length === 10) await page.evaluate(() => (window as any).__app.source.pause());
    }
    assert.ok(looks.includes(0) && looks.every((n) => n === -1 || n === 0), `stepping: ${looks.join(' ')}`);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

// The debug log's batches as browser mode writes them: one console line per
// batch, "[调试日志] {file}" and the JSON lines under it.
function debugLogLines(page: Page): { file: string; lines: Record<string, any>[] }[] {
  const batches: { file: string; lines: Record<string, any>[] }[] = [];
  page.on('console', (message) => {
    const text = message.text();
    if (!text.startsWith('[调试日志] ')) return;
    const [head, ...rest] = text.split('\n');
    batches.push({ file: head!.slice('[调试日志] '.length), lines: rest.filter((l) => l.trim()).map((l) => JSON.parse(l)) });
  });
  return batches;
}

test('a race test with diagnostics on writes the debug log\'s header, state, near and perf lines; off, none', async () => {
  const browser = await launchChromium();
  try {
    for (const on of [true, false]) {
      const { page, errors } = await judgingPage(browser);
      const batches = debugLogLines(page);
      await page.evaluate(async (diag) => {
        const app = (window as any).__app;
        app.updateConfig((c: any) => { c.diagLog = diag ? true : null; c.trackName = '测试赛道'; });
        const blob = await (await fetch('/__test/media/quad.mp4')).blob();
        await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
        app.setAdvanceMode('step');
      }, on);
      await page.waitForFunction(() => (window as any).__app.frameW > 0, null, { timeout: 15000 });
      await page.evaluate(async () => {
        const app = (window as any).__app;
        app.setListening(true, true);
        await app.source.playFromStart();
      });
      // Eight seconds of the course hold crossings and near misses on every lane.
      await page.waitForFunction(() => (window as any).__app.source.currentTime >= 8, null, { timeout: 120000, polling: 200 });
      await page.evaluate(() => (window as any).__app.setListening(false));
      await page.waitForTimeout(300);
      const lines = batches.flatMap((b) => b.lines);
      if (!on) {
        assert.deepEqual(batches, []);
        await page.close();
        continue;
      }
      assert.ok(batches.every((b) => /^debug-\d{8}\.log$/.test(b.file)), batches.map((b) => b.file).join(' '));
      assert.ok(lines.every((l) => l.v === 1));
      const head = lines[0]!;
      assert.equal(head.kind, 'diag-start');
      assert.equal(head.build, 'release');
      assert.equal(head.source, 'quad.mp4');
      assert.deepEqual([head.laneCount, head.lanes], [4, [1, 2, 3, 4]]);
      assert.equal(head.gates.length, 3);
      for (const g of head.gates) {
        assert.equal(typeof g.params.crossThreshold, 'number');
        assert.equal(typeof g.params.seqCrossThreshold, 'number');
        assert.ok(g.templates.cross > 0);
      }
      const of = (kind: string) => lines.filter((l) => l.kind === kind);
      const states = of('state');
      assert.ok(states.some((s) => s.from === 'none' && s.to === 'idle'));
      assert.ok(states.some((s) => s.from !== 'none'), 'phase changes after the first frame');
      for (const s of states) assert.deepEqual(Object.keys(s), ['v', 'kind', 'ms', 'lane', 'gate', 'label', 'from', 'to', 'cross', 'before', 'after', 'lead', 'ok']);
      const near = of('near');
      assert.ok(near.length > 0, 'no near line');
      for (const n of near) {
        assert.ok(['cross', 'lead', 'cross+lead'].includes(n.why));
        assert.ok(n.crossGap <= 0.15 || n.leadGap <= 0.05);
        assert.equal(n.crossGap, Math.round((n.needCross - n.cross) * 1000) / 1000);
      }
      const perf = of('perf');
      assert.ok(perf.length >= 1);
      assert.equal(perf[0]!.lanes, 4);
      assert.equal(typeof perf[0]!.costMs, 'number');
      const peaks = of('peak');
      assert.equal(peaks.length, 12, 'one peak line per lane and gate');
      assert.equal(lines.at(-1)!.kind, 'diag-end');
      assert.equal(lines.at(-1)!.gates, 12);
      assert.deepEqual(errors, []);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});

test('the frame grabber works in the document, leaves it on close, and gives up on a silent source after 15 s', async () => {
  const browser = await launchChromium();
  try {
    const { page, errors } = await judgingPage(browser);
    await page.route('**/__test/silent.mp4', () => {}); // never answered
    const seen = await page.evaluate(async () => {
      const qx = (window as any).__qxTest;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      const url = URL.createObjectURL(blob);
      const grabber = await qx.VideoFrameGrabber.open(url);
      const inDocument = document.querySelectorAll('video').length;
      const frame = await grabber.grab(1);
      grabber.close();
      const canvas = (grabber as any).canvas as HTMLCanvasElement;
      const started = performance.now();
      const failure = await qx.VideoFrameGrabber.open('/__test/silent.mp4').then(() => '', (e: Error) => e.message);
      return {
        inDocument, frame: frame && `${frame.width}x${frame.height}`, after: document.querySelectorAll('video').length,
        canvas: `${canvas.width}x${canvas.height}`, failure, waited: performance.now() - started,
      };
    });
    assert.deepEqual({ ...seen, waited: 0 }, {
      inDocument: 1, frame: '640x360', after: 0, canvas: '0x0', failure: '视频加载超时（若素材来自跨源地址，检查 CORS 配置）', waited: 0,
    });
    assert.ok(seen.waited >= 14900 && seen.waited < 20000, `gave up after ${seen.waited} ms`);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});
