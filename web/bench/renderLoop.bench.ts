// What the page's animation-frame callback costs in headless Chromium with a
// 1920×1080 video playing in four lanes on an 8-gate track: p95 and max over
// the frames without a new notice, and the JS heap (after a collection) over
// a longer run of the same loop. Beside it the video-frame callback that
// copies each frame for judging, the preview's backing store and where its
// picture came from. Prints the figures; asserts nothing.
//   npm run bench:render-loop -- [--frames N] [--minutes M] [--gpu]
// --gpu: SwiftShader GPU compositing and canvas instead of software rendering.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from '../tests/browser/browser.ts';
import { servePage } from '../tests/browser/server.ts';
import { repoRoot } from '../tests/unit/support/native.ts';

function option(name: string, fallback: string): string {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1]! : fallback;
}

const build = join(repoRoot(), 'build');
const frames = Number(option('--frames', '1200'));
const minutes = Number(option('--minutes', '10'));
const gpu = process.argv.includes('--gpu');
const dist = process.env['QX_PAGE_DIST'] ?? join(build, 'web', 'dist');
const work = join(build, 'web', 'bench');
const video = join(work, 'render-1080p.mp4');

mkdirSync(work, { recursive: true });
if (!existsSync(video)) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=60', '-t', '30',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', video], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
}

const gates = Array.from({ length: 8 }, (_, i) => ({
  id: `g${i + 1}`, label: `${i + 1} 号门`, kind: i === 0 ? 'both' : 'middle', enabled: true,
}));
const server = await servePage(dist, '');
const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required'], gpu);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page: ${m.text()}`); });
  await page.addInitScript(({ track }) => {
    localStorage.setItem('quorvex.device.json', JSON.stringify({ laneCount: 4, lastTrack: 'bench8' }));
    localStorage.setItem('quorvex.track.bench8', JSON.stringify(track));
    // Every animation-frame callback timed; a frame that changed the status
    // line carried a notice.
    const raf = window.requestAnimationFrame.bind(window);
    const w = window as unknown as {
      __frameMs: number[]; __drawMs: number[]; __videoFrameMs: number[]; __noticeFrames: number; __fromVideo: number[];
    };
    w.__frameMs = [];
    w.__drawMs = [];
    w.__videoFrameMs = [];
    w.__noticeFrames = 0;
    w.__fromVideo = [];
    // The share of the picture copy (drawImage) in each frame, apart.
    let drawing = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage as (...args: unknown[]) => void;
    CanvasRenderingContext2D.prototype.drawImage = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      const t0 = performance.now();
      draw.apply(this, args);
      drawing += performance.now() - t0;
      if (inFrame && args[0] instanceof HTMLVideoElement) videoDrawn = true;
    } as typeof CanvasRenderingContext2D.prototype.drawImage;
    let inFrame = false;
    let videoDrawn = false;
    // The frame source's copy of each presented frame, timed apart.
    type FrameCallback = (now: number, facts: unknown) => void;
    const proto = HTMLVideoElement.prototype as unknown as { requestVideoFrameCallback: (cb: FrameCallback) => number };
    const request = proto.requestVideoFrameCallback;
    proto.requestVideoFrameCallback = function (this: HTMLVideoElement, callback: FrameCallback) {
      return request.call(this, (now, facts) => {
        const t0 = performance.now();
        try {
          callback(now, facts);
        } finally {
          w.__videoFrameMs.push(performance.now() - t0);
        }
      });
    };
    window.requestAnimationFrame = (callback) => raf((time) => {
      const status = document.getElementById('statusText');
      const before = status?.textContent;
      drawing = 0;
      videoDrawn = false;
      const t0 = performance.now();
      inFrame = true;
      try {
        callback(time);
      } finally {
        inFrame = false;
        const ms = performance.now() - t0;
        if (status?.textContent !== before) w.__noticeFrames += 1;
        else {
          w.__frameMs.push(ms);
          w.__drawMs.push(drawing);
          if (videoDrawn) w.__fromVideo.push(ms);
        }
      }
    });
  }, { track: { name: 'bench8', version: 13, gates } });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('就绪'), null,
    { timeout: 30000 });
  await page.setInputFiles('#fileInput', video);
  // An opened file plays at once, looping.
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('已载入'), null,
    { timeout: 30000 });
  const lanes = await page.evaluate(() => (document.getElementById('laneModeSelect') as HTMLSelectElement).value);

  await page.evaluate(() => {
    const w = window as unknown as { __frameMs: number[]; __drawMs: number[]; __videoFrameMs: number[]; __fromVideo: number[] };
    w.__frameMs.length = 0;
    w.__drawMs.length = 0;
    w.__videoFrameMs.length = 0;
    w.__fromVideo.length = 0;
  });
  await page.waitForFunction((n) => (window as unknown as { __frameMs: number[] }).__frameMs.length >= n, frames,
    { timeout: frames * 500, polling: 500 });
  const measured = await page.evaluate((n) => {
    const w = window as unknown as {
      __frameMs: number[]; __drawMs: number[]; __videoFrameMs: number[]; __noticeFrames: number; __fromVideo: number[];
    };
    const preview = document.getElementById('preview') as HTMLCanvasElement;
    return {
      ms: w.__frameMs.slice(0, n), draw: w.__drawMs.slice(0, n), videoFrames: w.__videoFrameMs.slice(),
      notices: w.__noticeFrames, fromVideo: w.__fromVideo.slice(),
      backing: `${preview.width}x${preview.height}`,
      shown: `${preview.getBoundingClientRect().width}x${preview.getBoundingClientRect().height}`,
      dpr: window.devicePixelRatio,
    };
  }, frames);
  const figures = (v: number[]): string => {
    const s = [...v].sort((a, b) => a - b);
    const p95 = s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]!;
    const avg = s.reduce((a, b) => a + b, 0) / s.length;
    return `avg ${avg.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, max ${s[s.length - 1]!.toFixed(3)} ms`;
  };
  const rest = measured.ms.map((ms, i) => ms - measured.draw[i]!);
  console.log(`== 1920x1080 60 fps video, lane mode ${lanes}, ${gates.length} gates, ` +
    `${gpu ? 'SwiftShader GPU' : 'software'} rendering; ${measured.ms.length} frames without notices (${measured.notices} with)`);
  console.log(`preview backing store ${measured.backing} for a picture of ${measured.shown} CSS px at pixel ratio ` +
    `${measured.dpr}`);
  console.log(`frame callback:         ${figures(measured.ms)} (target p95 <= 2 ms, max <= 8 ms)`);
  console.log(`  of which drawImage:   ${figures(measured.draw)}`);
  console.log(`  the rest of the frame: ${figures(rest)}`);
  console.log(measured.fromVideo.length === 0 ? '  picture always drawn from the judged copy'
    : `  frames drawing the video element (no current judged copy), ${measured.fromVideo.length}: ` +
      figures(measured.fromVideo));
  console.log(`video-frame callback (copy for judging, ${measured.videoFrames.length} frames): ${figures(measured.videoFrames)}`);

  // The heap over the loop, sampled after a forced collection.
  const cdp = await page.context().newCDPSession(page);
  const heap = async (): Promise<number> => {
    await cdp.send('HeapProfiler.collectGarbage');
    const usage = await cdp.send('Runtime.getHeapUsage');
    return usage.usedSize / (1 << 20);
  };
  const samples = Math.max(2, Math.min(21, Math.round(minutes * 2) + 1));
  const stepMs = (minutes * 60000) / (samples - 1);
  const heaps: number[] = [await heap()];
  for (let i = 1; i < samples; i++) {
    await new Promise((r) => setTimeout(r, stepMs));
    heaps.push(await heap());
  }
  const loopFrames = await page.evaluate(() => (window as unknown as { __frameMs: number[] }).__frameMs.length);
  console.log(`JS heap over ${minutes} min (${loopFrames} frames): ${heaps.map((h) => h.toFixed(2)).join(' → ')} MiB; ` +
    `growth ${(heaps[heaps.length - 1]! - heaps[0]!).toFixed(2)} MiB`);
} finally {
  await browser.close();
  await server.close();
}
