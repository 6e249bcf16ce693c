// What live judging costs the page in headless Chromium on a 1920×1080 60 fps
// four-lane race with 6 gates per lane and every pool full (15 sample sets):
// the per-frame judging cost (average, p95) and dropped frames in real time,
// the frames per second of step mode, the module push alone, the frame read
// and the full-pool session build. Prints the figures; asserts nothing.
// Step mode reads the file's frames from the page's demuxer and decoder.
// Live judging runs in the page's judging worker (--in-thread: on the page's
// thread); beside its cost the bench prints the page thread's own time per
// frame (the frame hand-over and the result), p50 and p95. Then the same race
// from Chromium's fake capture device for --capture-seconds, and, with
// --minutes, the JS heap (after a collection) and the browser's memory over
// a longer capture run.
//   npm run bench:judging -- [--work DIR] [--sets S] [--laps L] [--lane-size WxH] [--fps F] [--in-thread]
//     [--capture-seconds S] [--minutes M]
// (--lane-size 640x360 --fps 30 judges a 1280×720 30 fps race.)
import { spawnSync } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { launchChromium } from '../tests/browser/browser.ts';
import { servePage } from '../tests/browser/server.ts';
import { qxCliPath, repoRoot } from '../tests/unit/support/native.ts';

function option(name: string, fallback: string): string {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1]! : fallback;
}

const build = join(repoRoot(), 'build');
const work = resolve(option('--work', join(build, 'web', 'bench')));
const sets = Number(option('--sets', '15'));
const laps = Number(option('--laps', '1'));
const laneSize = option('--lane-size', '960x540');
const fps = option('--fps', '60');
const inThread = process.argv.includes('--in-thread');
const captureSeconds = Number(option('--capture-seconds', '30'));
const minutes = Number(option('--minutes', '0'));
const dist = process.env['QX_PAGE_DIST'] ?? join(build, 'web', 'dist');
const hooks = process.env['QX_TEST_HOOKS'] ?? '';
const generator = join(dirname(dirname(qxCliPath())), 'tools', 'qx_course_video');

function run(cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// Six gates; the quad race at 1920×1080 (four 960×540 lanes); the sampling
// video flies 15 laps of one lane with gates 1 s apart, so every pool fills.
function makeVideo(name: string, args: string[]): void {
  const stamp = join(work, `${name}.args`);
  if (existsSync(join(work, `${name}.mp4`)) && existsSync(stamp) && readFileSync(stamp, 'utf8') === args.join(' ')) return;
  run(generator, ['--out', join(work, `${name}.mp4`), '--info', join(work, `${name}.json`), ...args]);
  writeFileSync(stamp, args.join(' '));
}

mkdirSync(work, { recursive: true });
console.log(`== videos in ${work} (made once; rendering 1080p takes minutes)`);
makeVideo(`quad${fps}`, ['--layout', 'quad', '--laps', String(laps), '--gates', '6', '--seconds-per-gate', '2.2', '--fps', fps,
  '--lane-size', laneSize]);
makeVideo(`single${fps}`, ['--layout', 'single', '--laps', '15', '--gates', '6', '--seconds-per-gate', '1.0', '--fps', fps,
  '--lane-size', laneSize]);

const single = JSON.parse(readFileSync(join(work, `single${fps}.json`), 'utf8')) as {
  lanes: { crossings: { gate: number; lap: number; t: number }[] }[];
};
const gates = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `g${n}`, label: `${n} 号门`, kind: n === 1 ? 'both' : 'middle', enabled: true }));
const track = join(work, `bench6-${fps}.race`);
writeFileSync(track, JSON.stringify({ name: 'bench6', version: 13, gates }));
for (let g = 0; g < 6; g++) {
  const at = single.lanes[0]!.crossings.filter((c) => c.gate === g && c.lap < sets).flatMap((c) => ['--at', String(c.t)]);
  run(qxCliPath(), ['sample', track, '--video', join(work, `single${fps}.mp4`), '--gate', `g${g + 1}`, ...at, '--no-thumb']);
}

const server = await servePage(dist, hooks);
// Full pools make a track file of hundreds of megabytes, too much for a routed
// reply: the track and the video come from a loopback server of their own.
const files: Record<string, string> = { '/bench6.race': track, '/quad.mp4': join(work, `quad${fps}.mp4`) };
const fileServer = createServer((req, res) => {
  const path = files[req.url ?? ''];
  if (!path) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/octet-stream' });
  createReadStream(path).pipe(res);
});
await new Promise<void>((r) => fileServer.listen(0, '127.0.0.1', r));
const address = fileServer.address();
const filesUrl = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
const pct = (v: number[], p: number): number => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.max(0, Math.ceil(s.length * p) - 1))]! : NaN;
};
const p5095 = (v: number[]): string => `p50 ${pct(v, 0.5).toFixed(2)} / p95 ${pct(v, 0.95).toFixed(2)} ms`;

// A page whose controller judges the full-pool track on four lanes.
async function judgingPage(browser: Awaited<ReturnType<typeof launchChromium>>) {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning' || m.text().startsWith('[判定]')) console.log(`page: ${m.text()}`); });
  page.on('crash', () => console.log('page crashed'));
  const wasm = readdirSync(join(dist, 'assets')).find((n) => /^qx_core\..*\.wasm$/.test(n))!;
  await page.route('**/assets/qx_core.wasm', (r) => r.fulfill({ path: join(dist, 'assets', wasm), contentType: 'application/wasm' }));
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });
  await page.evaluate(async ({ base, worker }) => {
    const qx = (window as any).__qxTest;
    const doc = qx.parseTrackDocument(await (await fetch(`${base}/bench6.race`)).json());
    const app = new qx.AppController({ storage: null, judgeInWorker: worker });
    (window as any).__app = app;
    app.init();
    app.updateConfig((c: any) => {
      c.gates = doc.gates.map((g: any) => ({ ...g, signatures: qx.templateSource(doc.samples[g.id] ?? [], g.signatures).templates }));
      c.sim = doc.sim;
      c.laneCount = 4;
      c.camera = { deviceId: '', width: 1920, height: 1080, frameRate: 60 };
    });
    app.commitTrack();
    await app.ensureCore();
    await app.whenWorkerSettled();
  }, { base: filesUrl, worker: !inThread });
  return page;
}

// The page thread's time per judged frame and the worker's read and push.
const threadFigures = (t: { emit: number[]; result: number[]; read: number[]; push: number[]; inWorker: boolean }): string =>
  t.inWorker
    ? `page thread: frame hand-over ${p5095(t.emit)}, result ${p5095(t.result)}; worker: read ${p5095(t.read)}, push ${p5095(t.push)}`
    : `page thread (judging in it): whole frame ${p5095(t.emit)}`;

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') console.log(`page: ${m.text()}`); });
  page.on('crash', () => console.log('page crashed'));
  const wasm = readdirSync(join(dist, 'assets')).find((n) => /^qx_core\..*\.wasm$/.test(n))!;
  await page.route('**/assets/qx_core.wasm', (r) => r.fulfill({ path: join(dist, 'assets', wasm), contentType: 'application/wasm' }));
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });

  const setup = await page.evaluate(async (base) => {
    const qx = (window as any).__qxTest;
    const doc = qx.parseTrackDocument(await (await fetch(`${base}/bench6.race`)).json());
    const app = new qx.AppController({ storage: null, judgeInWorker: false });
    (window as any).__app = app;
    app.init();
    app.updateConfig((c: any) => {
      c.gates = doc.gates.map((g: any) => ({ ...g, signatures: qx.templateSource(doc.samples[g.id] ?? [], g.signatures).templates }));
      c.sim = doc.sim;
      c.laneCount = 4;
    });
    app.commitTrack();
    const core = await app.ensureCore();
    const blob = await (await fetch(`${base}/quad.mp4`)).blob();
    await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
    app.pauseVideo();
    await new Promise((r) => setTimeout(r, 300));
    const templates = app.committedTrack.gates.map((g: any) => g.signatures.before.length + g.signatures.cross.length + g.signatures.after.length);
    // Session build: the package and the module's set-up, five times.
    const builds: number[] = [];
    let session: any = null;
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      const bytes = qx.buildJudgeJob(app.buildLiveJob());
      session?.close();
      session = new qx.JudgeSessionHandle(core, bytes);
      builds.push(performance.now() - t0);
    }
    // The frame read (draw and pixel read-back) and the module push alone.
    const video = app.source.video as HTMLVideoElement;
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const ctx = canvas.getContext('2d', { willReadFrequently: true, alpha: false })!;
    const reads: number[] = [], draws: number[] = [], pushes: number[] = [];
    let frame: any = null;
    for (let i = 0; i < 60; i++) {
      const t0 = performance.now();
      ctx.drawImage(video, 0, 0);
      const t1 = performance.now();
      frame = { data: ctx.getImageData(0, 0, canvas.width, canvas.height).data, width: canvas.width, height: canvas.height };
      reads.push(performance.now() - t0);
      draws.push(t1 - t0);
    }
    // The same frames from their planes through the judge core's conversion,
    // as the page reads them now: a new buffer per frame on the page's
    // thread, one reused buffer in the worker.
    const planeReads: number[] = [], workerReads: number[] = [];
    let format = '';
    for (const [reader, times] of [[new qx.CorePixels(core), planeReads], [new qx.CorePixels(core, true), workerReads]] as const) {
      for (let i = 0; i < 60; i++) {
        const t0 = performance.now();
        const vf = new VideoFrame(video);
        format = vf.format ?? 'none';
        const got = await reader.read(vf, app.source.colourTags);
        vf.close();
        if (!got) throw new Error(`no plane read of a ${format} frame`);
        times.push(performance.now() - t0);
      }
    }
    for (let i = 0; i < 240; i++) {
      const t0 = performance.now();
      session.push(frame, i * 16.667);
      pushes.push(performance.now() - t0);
    }
    session.close();
    return { templates, builds, reads, draws, pushes, planeReads, workerReads, format, width: video.videoWidth, height: video.videoHeight, duration: app.videoDuration,
      gates: app.buildLiveJob().gates.length };
  }, filesUrl);

  const stats = (v: number[]): string => {
    const s = [...v].sort((a, b) => a - b);
    const avg = s.reduce((a, b) => a + b, 0) / s.length;
    return `avg ${avg.toFixed(2)} ms, p95 ${s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]!.toFixed(2)} ms`;
  };
  console.log(`== ${setup.width}x${setup.height}, ${setup.duration.toFixed(1)} s, ${setup.gates} judged gates; templates per gate ${setup.templates.join(', ')}`);
  console.log(`session build (package + module set-up): ${stats(setup.builds)} (first ${setup.builds[0]!.toFixed(1)} ms)`);
  console.log(`frame read (draw + getImageData):        ${stats(setup.reads)}; the draw alone ${stats(setup.draws)}`);
  console.log(`frame read (${setup.format} planes + core conversion): ${stats(setup.planeReads)}; reusing one buffer ${stats(setup.workerReads)}`);
  console.log(`wasm push alone:                         ${stats(setup.pushes)}`);

  // The judging runs on a controller of their own: the one above judged in
  // this thread to time the module alone.
  await page.close();
  const judgingFile = await judgingPage(browser);
  await judgingFile.evaluate(async (base) => {
    const app = (window as any).__app;
    const blob = await (await fetch(`${base}/quad.mp4`)).blob();
    await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
    app.pauseVideo();
    await new Promise((r) => setTimeout(r, 300));
  }, filesUrl);
  const judged = async (mode: 'step' | 'realtime'): Promise<{ wall: number; frames: number; snap: any; events: number; note: string;
    threads: any; }> =>
    judgingFile.evaluate(async (m) => {
      const app = (window as any).__app;
      app.setListening(false);
      app.setAdvanceMode(m);
      app.setListening(true);
      const before = app.gateCount;
      const t0 = performance.now();
      const f0 = app.source.processedFrames;
      for (const ring of [app.source.emitCosts, app.resultCosts, app.workerReads, app.workerPushes]) ring.length = 0;
      await app.source.playFromStart();
      const d = app.videoDuration;
      // Stepping may still be opening the file's decoder: until it is back at
      // the start, the position is where real time ended.
      for (const limit = performance.now() + 10000; app.source.currentTime > d - 1 && performance.now() < limit;) {
        await new Promise((r) => setTimeout(r, 50));
      }
      await new Promise<void>((resolve) => {
        const limit = performance.now() + 600000;
        const tick = (): void => {
          const t = app.source.currentTime;
          const atEnd = m === 'step' ? t >= d - 0.05 - 1 / 60 - 0.001 : t >= d - 0.1 || app.source.video.ended;
          if (atEnd || performance.now() > limit) resolve();
          else setTimeout(tick, 100);
        };
        tick();
      });
      const wall = performance.now() - t0;
      app.pauseVideo();
      return { wall, frames: app.source.processedFrames - f0, snap: app.frameStatsSnapshot, events: app.gateCount - before,
        note: app.source.stepNote, threads: { emit: [...app.source.emitCosts], result: [...app.resultCosts],
          read: [...app.workerReads], push: [...app.workerPushes], inWorker: app.judgesInWorker } };
    }, mode);

  // Real time first: the frame source learns the 60 fps frame gap from played
  // frames, which step mode then steps by.
  const real = await judged('realtime');
  const step = await judged('step');
  console.log(`step mode: ${step.frames} frames in ${(step.wall / 1000).toFixed(1)} s = ${(step.frames / (step.wall / 1000)).toFixed(1)} fps; ` +
    `judging cost avg ${step.snap.costAvgMs} ms, p95 ${step.snap.costP95Ms} ms; ${step.events} passes (${step.note})`);
  console.log(`real time: ${real.snap.frames} judged, ${real.snap.dropped} dropped (${(real.snap.droppedRate * 100).toFixed(2)} %); ` +
    `judging cost avg ${real.snap.costAvgMs} ms, p95 ${real.snap.costP95Ms} ms, max ${real.snap.costMaxMs} ms; ` +
    `frame gap p95 ${real.snap.gapP95Ms} ms; ${real.events} passes`);
  console.log(`real time, ${threadFigures(real.threads)}`);
  await judgingFile.close();
} finally {
  await browser.close();
}

// From the fake capture device: the race's first seconds, looped.
if (captureSeconds > 0) {
  const y4m = join(work, `quad${fps}-capture.y4m`);
  if (!existsSync(y4m)) run('ffmpeg', ['-v', 'error', '-y', '-i', join(work, `quad${fps}.mp4`), '-t', '8', '-pix_fmt', 'yuv420p', y4m]);
  const capture = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-video-capture=${y4m}`, '--js-flags=--expose-gc', '--enable-precise-memory-info']);
  try {
    const page = await judgingPage(capture);
    await page.evaluate(async () => {
      const app = (window as any).__app;
      await app.startCamera();
      const limit = performance.now() + 15000;
      while (app.frameW === 0 && performance.now() < limit) await new Promise((r) => setTimeout(r, 50));
      app.setListening(true);
    });
    const measure = (): Promise<any> => page.evaluate(() => {
      const app = (window as any).__app;
      const out = { snap: app.frameStatsSnapshot, events: app.gateCount, size: `${app.frameW}x${app.frameH}`,
        threads: { emit: [...app.source.emitCosts], result: [...app.resultCosts], read: [...app.workerReads],
          push: [...app.workerPushes], inWorker: app.judgesInWorker } };
      return out;
    });
    // A few seconds to settle (session build, warm-up), then the measured run.
    await page.waitForTimeout(3000);
    await page.evaluate(() => {
      const app = (window as any).__app;
      app.resetDetectors();
      for (const ring of [app.source.emitCosts, app.resultCosts, app.workerReads, app.workerPushes]) ring.length = 0;
    });
    await page.waitForTimeout(captureSeconds * 1000);
    const c = await measure();
    console.log(`capture ${c.size} for ${captureSeconds} s: ${c.snap.frames} judged, ${c.snap.dropped} dropped ` +
      `(${(c.snap.droppedRate * 100).toFixed(2)} %); judging cost avg ${c.snap.costAvgMs} ms, p95 ${c.snap.costP95Ms} ms; ` +
      `frame gap p95 ${c.snap.gapP95Ms} ms; ${c.events} passes`);
    console.log(`capture, ${threadFigures(c.threads)}`);
    if (minutes > 0) {
      // The browser this bench started and everything below it, worker and GPU processes included.
      const rss = (): number => {
        const r = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' });
        const rows = r.stdout.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
        const tree = new Set([process.pid]);
        for (let grew = true; grew;) {
          grew = false;
          for (const [pid, ppid] of rows) if (!tree.has(pid!) && tree.has(ppid!)) { tree.add(pid!); grew = true; }
        }
        return rows.filter(([pid]) => pid !== process.pid && tree.has(pid!)).reduce((a, [, , kb]) => a + (kb ?? 0), 0) / 1024;
      };
      const heap = (): Promise<number> => page.evaluate(() => {
        (window as any).gc?.();
        return ((performance as any).memory?.usedJSHeapSize ?? 0) / (1 << 20);
      });
      const end = Date.now() + minutes * 60000;
      const samples: string[] = [];
      while (Date.now() < end) {
        samples.push(`${((minutes * 60000 - (end - Date.now())) / 60000).toFixed(1)} min: heap ${(await heap()).toFixed(1)} MB, ` +
          `browser RSS ${rss().toFixed(0)} MB`);
        console.log(`memory ${samples[samples.length - 1]}`);
        await page.waitForTimeout(Math.min(60000, Math.max(0, end - Date.now())));
      }
      const m = await measure();
      console.log(`memory ${minutes} min: heap ${(await heap()).toFixed(1)} MB, browser RSS ${rss().toFixed(0)} MB; over the run ` +
        `${m.snap.frames} judged, ${m.snap.dropped} dropped (${(m.snap.droppedRate * 100).toFixed(2)} %); ${threadFigures(m.threads)}`);
    }
    await page.evaluate(() => (window as any).__app.stop());
  } finally {
    await capture.close();
  }
}
await server.close();
fileServer.close();
