// What recording costs while the page shows a 1920×1080 60 fps capture in
// headless Chromium (the fake capture device playing a generated picture,
// browser mode: the chunks go to memory and a download): per one-second
// chunk, how late the encoded chunk arrives after its slice ended and how
// long reading and appending it takes; and the render loop's worst gap
// between animation frames while recording, beside the same without.
// Prints the figures; asserts nothing.
//   npm run bench:recording -- [--seconds N]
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
const seconds = Number(option('--seconds', '10'));
const dist = process.env['QX_PAGE_DIST'] ?? join(build, 'web', 'dist');
const work = join(build, 'web', 'bench');
// One second of 1080p60 loops as the capture (raw frames: about 190 MB).
const y4m = join(work, 'capture-1080p60.y4m');

mkdirSync(work, { recursive: true });
if (!existsSync(y4m)) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=60', '-t', '1',
    '-pix_fmt', 'yuv420p', y4m], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
}

interface Figures {
  gaps: number[];
  chunks: { lagMs: number; appendMs: number; bytes: number }[];
  mimeType: string;
}

const server = await servePage(dist, '');
const browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  `--use-file-for-fake-video-capture=${y4m}`, '--autoplay-policy=no-user-gesture-required']);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 }, acceptDownloads: true });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page: ${m.text()}`); });
  await page.addInitScript(() => {
    const w = window as unknown as { __bench: Figures; __gapsOn: boolean };
    w.__bench = { gaps: [], chunks: [], mimeType: '' };
    w.__gapsOn = false;
    // Gaps between animation frames of the page's own loop.
    const raf = window.requestAnimationFrame.bind(window);
    let last = 0;
    window.requestAnimationFrame = (callback) => raf((time) => {
      if (w.__gapsOn && last > 0) w.__bench.gaps.push(time - last);
      last = time;
      callback(time);
    });
    // Each chunk: its arrival after the slice's nominal end, and the time to
    // read its bytes (the append of browser mode is a copy into memory).
    const Native = window.MediaRecorder;
    class Timed extends Native {
      constructor(stream: MediaStream, options?: MediaRecorderOptions) {
        super(stream, options);
        let startedAt = 0, slice = 0, n = 0;
        this.addEventListener('start', () => { startedAt = performance.now(); });
        this.addEventListener('dataavailable', (event) => {
          n += 1;
          const now = performance.now();
          const data = (event as BlobEvent).data;
          const lagMs = now - (startedAt + n * slice);
          const read = data.arrayBuffer.bind(data);
          // The recorder reads the chunk next: time that read.
          Object.defineProperty(data, 'arrayBuffer', {
            value: async () => {
              const t0 = performance.now();
              const bytes = await read();
              w.__bench.chunks.push({ lagMs, appendMs: performance.now() - t0, bytes: bytes.byteLength });
              return bytes;
            },
          });
        });
        const start = this.start.bind(this);
        this.start = (timeslice?: number) => {
          slice = timeslice ?? 0;
          w.__bench.mimeType = this.mimeType;
          start(timeslice);
        };
      }
    }
    window.MediaRecorder = Timed;
  });
  await page.goto(`${server.url}/`);
  const status = (prefix: string) => page.waitForFunction(
    (p) => document.getElementById('statusText')?.textContent?.startsWith(p), prefix, { timeout: 60000 });
  await status('就绪');
  await page.click('#startCamera');
  await status('采集已启动');
  await page.waitForFunction(() => !(document.getElementById('recordBtn') as HTMLButtonElement).disabled, null,
    { timeout: 30000 });

  const measureGaps = async (ms: number): Promise<number[]> => {
    await page.evaluate(() => {
      const w = window as unknown as { __bench: Figures; __gapsOn: boolean };
      w.__bench.gaps.length = 0;
      w.__gapsOn = true;
    });
    await page.waitForTimeout(ms);
    return page.evaluate(() => {
      const w = window as unknown as { __bench: Figures; __gapsOn: boolean };
      w.__gapsOn = false;
      return w.__bench.gaps.slice();
    });
  };
  const idleGaps = await measureGaps(3000);
  await page.click('#recordBtn');
  await page.waitForFunction(() => document.getElementById('recordBtn')?.classList.contains('on'), null, { timeout: 30000 });
  const recordingGaps = await measureGaps(seconds * 1000);
  const download = page.waitForEvent('download', { timeout: 60000 });
  await page.click('#recordBtn');
  await status('录制已保存');
  const file = await download;
  const figures = await page.evaluate(() => (window as unknown as { __bench: Figures }).__bench);

  const stats = (v: number[]): string => {
    if (v.length === 0) return 'none';
    const s = [...v].sort((a, b) => a - b);
    const p95 = s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]!;
    return `avg ${(s.reduce((a, b) => a + b, 0) / s.length).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, ` +
      `max ${s[s.length - 1]!.toFixed(1)} ms`;
  };
  const chunks = figures.chunks;
  console.log(`== recording the 1920x1080 60 fps capture for ${seconds} s: ${figures.mimeType || 'default format'}, ` +
    `${chunks.length} chunks, ${(chunks.reduce((a, c) => a + c.bytes, 0) / 1048576).toFixed(1)} MB → ${file.suggestedFilename()}`);
  for (const [i, c] of chunks.entries()) {
    console.log(`chunk ${String(i + 1).padStart(2)}: ${(c.bytes / 1024).toFixed(0).padStart(6)} KiB, ` +
      `arrives ${c.lagMs.toFixed(1)} ms after its slice, read+append ${c.appendMs.toFixed(1)} ms`);
  }
  console.log(`chunk arrival after its slice: ${stats(chunks.map((c) => c.lagMs))}`);
  console.log(`chunk read+append:             ${stats(chunks.map((c) => c.appendMs))} (target <= 100 ms per chunk)`);
  console.log(`render loop gap, recording:    ${stats(recordingGaps)} (target max <= 50 ms)`);
  console.log(`render loop gap, not recording: ${stats(idleGaps)}`);
} finally {
  await browser.close();
  await server.close();
}
