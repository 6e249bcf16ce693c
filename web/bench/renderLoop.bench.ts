// What the page's animation-frame callback costs in headless Chromium with a
// 1920×1080 video playing in four lanes on an 8-gate track: p95 and max over
// the frames without a new notice, and the JS heap (after a collection) over
// a longer run of the same loop. Prints the figures; asserts nothing.
//   npm run bench:render-loop -- [--frames N] [--minutes M]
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
const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page: ${m.text()}`); });
  await page.addInitScript(({ track }) => {
    localStorage.setItem('quorvex.device.json', JSON.stringify({ laneCount: 4, lastTrack: 'bench8' }));
    localStorage.setItem('quorvex.track.bench8', JSON.stringify(track));
    // Every animation-frame callback timed; a frame that changed the status
    // line carried a notice.
    const raf = window.requestAnimationFrame.bind(window);
    const w = window as unknown as { __frameMs: number[]; __drawMs: number[]; __noticeFrames: number };
    w.__frameMs = [];
    w.__drawMs = [];
    w.__noticeFrames = 0;
    // The share of the picture copy (drawImage) in each frame, apart.
    let drawing = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage as (...args: unknown[]) => void;
    CanvasRenderingContext2D.prototype.drawImage = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      const t0 = performance.now();
      draw.apply(this, args);
      drawing += performance.now() - t0;
    } as typeof CanvasRenderingContext2D.prototype.drawImage;
    window.requestAnimationFrame = (callback) => raf((time) => {
      const status = document.getElementById('statusText');
      const before = status?.textContent;
      drawing = 0;
      const t0 = performance.now();
      try {
        callback(time);
      } finally {
        const ms = performance.now() - t0;
        if (status?.textContent !== before) w.__noticeFrames += 1;
        else {
          w.__frameMs.push(ms);
          w.__drawMs.push(drawing);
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
    const w = window as unknown as { __frameMs: number[]; __drawMs: number[] };
    w.__frameMs.length = 0;
    w.__drawMs.length = 0;
  });
  await page.waitForFunction((n) => (window as unknown as { __frameMs: number[] }).__frameMs.length >= n, frames,
    { timeout: frames * 100, polling: 500 });
  const measured = await page.evaluate((n) => {
    const w = window as unknown as { __frameMs: number[]; __drawMs: number[]; __noticeFrames: number };
    return { ms: w.__frameMs.slice(0, n), draw: w.__drawMs.slice(0, n), notices: w.__noticeFrames };
  }, frames);
  const figures = (v: number[]): string => {
    const s = [...v].sort((a, b) => a - b);
    const p95 = s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]!;
    const avg = s.reduce((a, b) => a + b, 0) / s.length;
    return `avg ${avg.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, max ${s[s.length - 1]!.toFixed(3)} ms`;
  };
  const rest = measured.ms.map((ms, i) => ms - measured.draw[i]!);
  console.log(`== 1920x1080 60 fps video, lane mode ${lanes}, ${gates.length} gates; ${measured.ms.length} frames without ` +
    `notices (${measured.notices} with)`);
  console.log(`frame callback:         ${figures(measured.ms)} (target p95 <= 2 ms, max <= 8 ms)`);
  console.log(`  of which drawImage:   ${figures(measured.draw)}`);
  console.log(`  the rest of the frame: ${figures(rest)}`);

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
