// A file above 30 fps opened in step mode: from its first frame on, every
// frame reaches the frame handler once, in order, at its own media time.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, watchProblems } from './browser.ts';
import { routeCoreModule, servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const FPS = 60;
const SECONDS = 2;

let work = '';
let clip = '';
let server: PageServer;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  work = mkdtempSync(join(tmpdir(), 'qx-stepping-'));
  clip = join(work, 'index60.mp4');
  // The top rows carry the frame number as 8 stripes (stripe s white when
  // bit s is set); B-frames and key frames a second apart, as recordings have.
  const bit = '255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)';
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `color=black:s=320x180:r=${FPS}:d=${SECONDS},format=gray,geq=lum='${bit}'`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-g', String(FPS), '-bf', '2', '-pix_fmt', 'yuv420p', clip],
  { encoding: 'utf8', timeout: 60000 });
  assert.equal(ff.status, 0, ff.stderr);
  server = await servePage(DIST, HOOKS);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a 60 fps file opened in step mode is stepped through every frame from its first, none twice', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.route('**/__test/media/index60.mp4', (route) => route.fulfill({ path: clip, contentType: 'video/mp4' }));
    // The controller loads the judge core as it opens the file.
    await routeCoreModule(page, DIST);
    await page.goto(`${server.url}/`);
    await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
    await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const qx = (window as any).__qxTest;
      // The stored preference is step mode, so the file starts stepping as it opens.
      const app = new qx.AppController({ storage: { getItem: () => 'step', setItem: () => {} } });
      const seen: { frame: number; at: number; mediaTime: number }[] = [];
      app.source.onFrame((f: { data: Uint8ClampedArray; width: number }, meta: { at: number; mediaTime: number }) => {
        let frame = 0;
        for (let s = 0; s < 8; s++) {
          const x = Math.floor((s + 0.5) * f.width / 8);
          if ((f.data[(4 * f.width + x) * 4] ?? 0) > 128) frame |= 1 << s;
        }
        seen.push({ frame, at: meta.at, mediaTime: meta.mediaTime });
      });
      const blob = await (await fetch('/__test/media/index60.mp4')).blob();
      await app.openVideoFile(new File([blob], 'index60.mp4', { type: 'video/mp4' }));
      (window as any).__app = app;
      (window as any).__seen = seen;
    });
    // Stepping ends within the end margin; bounded by a generous limit.
    await page.waitForFunction(() => {
      const app = (window as any).__app;
      const d = app.source.duration;
      return d > 0 && app.source.currentTime >= d - 0.05 - 2 / 60;
    }, null, { timeout: 120000, polling: 250 });
    const { seen, frameDuration, advance } = await page.evaluate(() => ({
      seen: (window as any).__seen as { frame: number; at: number; mediaTime: number }[],
      frameDuration: (window as any).__app.source.frameDuration as number,
      advance: (window as any).__app.advanceMode as string,
    }));
    assert.equal(advance, 'step');
    assert.equal(frameDuration, 1 / FPS);
    const frames = seen.map((s) => s.frame);
    assert.deepEqual(frames, frames.map((_, i) => i), 'every frame once, in order, from the first');
    assert.ok(frames.length >= FPS * SECONDS - 5, `only ${frames.length} frames stepped`);
    assert.equal(seen[0]?.at, 0);
    for (const s of seen) assert.ok(Math.abs(s.at - (s.frame * 1000) / FPS) < 0.5, `frame ${s.frame} at ${s.at} ms`);
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
