// The page sees the pixels qx-cli sees: for generated videos of every size
// and colour tagging, each of the page's frame reads gives, byte for byte, the
// RGBA that qx-cli's own decode judges (ffmpeg's planes through the judge
// core's conversion), and reads the file's colour tags as qx-cli does.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, watchProblems } from './browser.ts';
import { openHookedPage, servePage } from './server.ts';
import type { PageServer } from './server.ts';
import { PIXEL_CASES, PIXEL_FPS, PIXEL_FRAMES, makePixelVideo, planeFrames, referenceFrames } from './pixelCases.ts';
import type { PixelCheck } from '../window/pixelCheck.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';

let work = '';
let server: PageServer;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  work = mkdtempSync(join(tmpdir(), 'qx-pixels-'));
  server = await servePage(DIST, HOOKS);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('every frame read of the page gives qx-cli\'s RGBA byte for byte, with the file\'s colour tags', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    const refs: { name: string; video: string; file: string; frame: number; planes: string }[] = [];
    for (const c of PIXEL_CASES) {
      const video = makePixelVideo(work, c);
      refs.push({ name: c.name, video, ...referenceFrames(video, work, c.name), planes: planeFrames(video, work, c.name) });
    }
    for (const r of refs) {
      await page.route(`**/__test/media/${r.name}.mp4`, (route) => route.fulfill({ path: r.video, contentType: 'video/mp4' }));
      await page.route(`**/__test/ref/${r.name}`, (route) => route.fulfill({ path: r.file, contentType: 'application/octet-stream' }));
      await page.route(`**/__test/planes/${r.name}`, (route) => route.fulfill({ path: r.planes, contentType: 'application/octet-stream' }));
    }
    await openHookedPage(page, server, DIST, '__qxTest').catch((e: unknown) => {
      throw new Error(`${String(e)}: ${problems.errors.join('; ')}`);
    });
    for (const c of PIXEL_CASES) {
      const r = refs.find((x) => x.name === c.name)!;
      const [width, height] = c.size.split('x').map(Number) as [number, number];
      // Chromium makes an NV12 frame built from bytes even-sized.
      const even = width % 2 === 0 && height % 2 === 0;
      const check = await page.evaluate(({ name, frame, frames, fps, width, height, even }) => (window as any).__qxTest.checkPixels(
        { name, video: `/__test/media/${name}.mp4`, reference: `/__test/ref/${name}`, planes: even ? `/__test/planes/${name}` : undefined,
          frames, fps, width, height }, frame),
      { name: c.name, frame: r.frame, frames: PIXEL_FRAMES, fps: PIXEL_FPS, width, height, even }) as PixelCheck;
      assert.equal(check.paths.length, even ? 5 : 4, `${c.name}: every read`);
      assert.deepEqual(check.tags, { matrix: c.matrix, fullRange: c.fullRange }, `${c.name}: colour tags`);
      assert.deepEqual(check.notes, [], `${c.name}: read through the canvas`);
      for (const p of check.paths) {
        assert.equal(p.error, '', `${c.name} ${p.path}`);
        const frames = p.diffs.map((d) => d.frame);
        assert.deepEqual(frames, [...Array(PIXEL_FRAMES).keys()], `${c.name} ${p.path}: frames read`);
        for (const d of p.diffs) {
          assert.equal(d.differing, 0, `${c.name} ${p.path} frame ${d.frame}: ${d.differing} bytes differ (at most by ${d.maxDiff}); formats ${p.formats.join(',')}`);
        }
      }
    }
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
