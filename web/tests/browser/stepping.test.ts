// Files opened in step mode: from the first frame on, every frame reaches the
// frame handler once, in order, at the time ffprobe gives it (what qx-cli
// judges it at). Where the page can demux and decode the file, the frames
// come from the decoder; where it cannot, by seeks, and the step note says so.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { launchChromium, watchProblems } from './browser.ts';
import { routeCoreModule, servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';

// The top rows carry the frame number as 8 stripes (stripe s white when bit s
// is set); B-frames and key frames a second apart, as recordings have.
const STRIPES = "format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)'";

interface Clip {
  name: string;
  // ffmpeg arguments after the input, before the output file.
  encode: string[];
  fps: number;
  seconds: number;
  // What step mode's decoder is given: the file itself, or bytes of no
  // container it reads (the seek fallback).
  decodeFrom: 'file' | 'unreadable';
  // When ffmpeg gives a frame the stripes were drawn before setpts.
  filter?: string;
}

const CLIPS: Clip[] = [
  { name: 'index60.mp4', fps: 60, seconds: 2, decodeFrom: 'file',
    encode: ['-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-bf', '2', '-pix_fmt', 'yuv420p'] },
  { name: 'index30.mkv', fps: 30, seconds: 3, decodeFrom: 'file',
    encode: ['-c:v', 'libx264', '-preset', 'veryfast', '-g', '30', '-bf', '3', '-pix_fmt', 'yuv420p'] },
  // 30 fps for a second, then 60 fps: the frame times are the file's own.
  { name: 'vfr.mp4', fps: 30, seconds: 3, decodeFrom: 'file',
    filter: ",settb=1/60,setpts='if(lt(N\\,30)\\,2*N\\,30+N)'",
    encode: ['-fps_mode', 'vfr', '-enc_time_base', '1/60', '-video_track_timescale', '60', '-c:v', 'libx264', '-preset', 'veryfast', '-g', '30', '-bf', '2', '-pix_fmt', 'yuv420p'] },
  { name: 'fallback60.mp4', fps: 60, seconds: 2, decodeFrom: 'unreadable',
    encode: ['-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-bf', '2', '-pix_fmt', 'yuv420p'] },
];

let work = '';
let server: PageServer;
const times = new Map<string, number[]>();

// Frame times as qx-cli takes them: ffprobe's presentation times less the
// file's start time.
function probeTimes(file: string): number[] {
  const frames = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'frame=pts_time',
    '-of', 'default=noprint_wrappers=1:nokey=1', file], { encoding: 'utf8' });
  const start = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=start_time', '-of',
    'default=noprint_wrappers=1:nokey=1', file], { encoding: 'utf8' });
  const offset = Number(start.stdout.trim()) || 0;
  return frames.stdout.split('\n').filter((l) => l.trim() !== '').map((l) => Number(l) - offset).sort((a, b) => a - b);
}

before(() => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  work = mkdtempSync(join(tmpdir(), 'qx-stepping-'));
  for (const clip of CLIPS) {
    const out = join(work, clip.name);
    const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
      `color=black:s=320x180:r=${clip.fps}:d=${clip.seconds},${STRIPES}${clip.filter ?? ''}`, ...clip.encode, out],
    { encoding: 'utf8', timeout: 60000 });
    assert.equal(ff.status, 0, ff.stderr);
    times.set(clip.name, probeTimes(out));
  }
  return servePage(DIST, HOOKS).then((s) => { server = s; });
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

for (const clip of CLIPS) {
  test(`step mode: ${clip.name} is judged frame by frame from its first, none twice, at ffprobe's times`, async () => {
    const expected = times.get(clip.name)!;
    const browser = await launchChromium();
    try {
      const page = await browser.newPage();
      const problems = watchProblems(page);
      const type = clip.name.endsWith('.mkv') ? 'video/x-matroska' : 'video/mp4';
      await page.route(`**/__test/media/${clip.name}`, (route) => route.fulfill({ path: join(work, clip.name), contentType: type }));
      // The controller loads the judge core as it opens the file.
      await routeCoreModule(page, DIST);
      await page.goto(`${server.url}/`);
      await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
      await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });
      await page.evaluate(async ({ name, type, decodeFrom }) => {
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
        const blob = await (await fetch(`/__test/media/${name}`)).blob();
        const file = new File([blob], name, { type });
        const url = URL.createObjectURL(file);
        await app.openVideoUrl(url, name, 'verify', null, name, null,
          { file: decodeFrom === 'file' ? file : new Blob([new Uint8Array(4096)]) });
        (window as any).__app = app;
        (window as any).__seen = seen;
      }, { name: clip.name, type, decodeFrom: clip.decodeFrom });
      // Stepping ends within the end margin; bounded by a generous limit.
      const last = expected[expected.length - 1]!;
      // Stepping by seeks ends within the end margin of the duration.
      await page.waitForFunction(({ end, margin }) => {
        const app = (window as any).__app;
        const d = app.source.duration;
        return d > 0 && app.source.currentTime >= (end ?? d - margin);
      }, { end: clip.decodeFrom === 'file' ? last : null, margin: 0.05 + 2 / clip.fps }, { timeout: 120000, polling: 100 });
      const { seen, note, frameDuration } = await page.evaluate(() => ({
        seen: (window as any).__seen as { frame: number; at: number; mediaTime: number }[],
        note: (window as any).__app.source.stepNote as string,
        frameDuration: (window as any).__app.source.frameDuration as number,
      }));
      // The shortest gap between frames, a whole rate taken exactly.
      assert.equal(frameDuration, clip.name === 'vfr.mp4' ? 1 / 60 : 1 / clip.fps);
      const frames = seen.map((s) => s.frame);
      assert.deepEqual(frames, frames.map((_, i) => i), 'every frame once, in order, from the first');
      if (clip.decodeFrom === 'file') {
        assert.equal(note, '逐帧模式：按解码顺序逐帧判定');
        assert.equal(frames.length, expected.length, 'every frame of the file');
        for (const s of seen) {
          assert.ok(Math.abs(s.mediaTime - expected[s.frame]!) < 1e-6, `frame ${s.frame} at ${s.mediaTime} s, ffprobe ${expected[s.frame]}`);
          assert.equal(s.at, s.mediaTime * 1000);
        }
      } else {
        assert.equal(note, '逐帧模式：无法在页面中解析这个视频的封装格式，改为逐帧定位（较慢）');
        // Seeks stop at the end margin; each frame lands within half a millisecond of its time.
        assert.ok(frames.length >= expected.length - 5, `only ${frames.length} frames stepped`);
        for (const s of seen) assert.ok(Math.abs(s.at - expected[s.frame]! * 1000) < 0.5, `frame ${s.frame} at ${s.at} ms`);
      }
      assert.deepEqual(problems.errors, [], basename(clip.name));
    } finally {
      await browser.close();
    }
  });
}

test('step mode from the decoder: a pause holds the run, play goes on with the next frame, a seek judges from there', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.route('**/__test/media/index60.mp4', (route) => route.fulfill({ path: join(work, 'index60.mp4'), contentType: 'video/mp4' }));
    await routeCoreModule(page, DIST);
    await page.goto(`${server.url}/`);
    await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
    await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });
    const result = await page.evaluate(async () => {
      const qx = (window as any).__qxTest;
      const app = new qx.AppController({ storage: { getItem: () => 'step', setItem: () => {} } });
      const seen: number[] = [];
      // The handler holds each frame a while, so the run is still going when paused.
      app.source.onFrame((f: { data: Uint8ClampedArray; width: number }) => {
        let frame = 0;
        for (let s = 0; s < 8; s++) {
          const x = Math.floor((s + 0.5) * f.width / 8);
          if ((f.data[(4 * f.width + x) * 4] ?? 0) > 128) frame |= 1 << s;
        }
        seen.push(frame);
        const until = performance.now() + 4;
        while (performance.now() < until) { /* judging takes its time */ }
      });
      const pause = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));
      const waitFor = async (probe: () => boolean): Promise<void> => {
        for (let i = 0; i < 300 && !probe(); i++) await pause(50);
      };
      const blob = await (await fetch('/__test/media/index60.mp4')).blob();
      await app.openVideoFile(new File([blob], 'index60.mp4', { type: 'video/mp4' }));
      await waitFor(() => seen.length >= 20);
      app.pauseVideo();
      const atPause = seen.length;
      await pause(400);
      const held = { count: seen.length - atPause, paused: app.source.paused, shown: app.source.video.currentTime,
        judged: app.source.currentTime };
      app.resumeVideo();
      await waitFor(() => seen.length >= 120);
      const whole = [...seen];
      app.seekVideo(0.5);
      // The run ends a moment after its last frame, once the decoder has said so.
      await waitFor(() => seen.length >= 120 + 90 && app.source.paused);
      return { held, whole, after: seen.slice(120), paused: app.source.paused };
    });
    assert.equal(result.held.count, 0, "no frame judged while paused");
    assert.equal(result.held.paused, true);
    assert.ok(Math.abs(result.held.shown - result.held.judged) < 0.002, `element at ${result.held.shown}, judged ${result.held.judged}`);
    assert.deepEqual(result.whole, result.whole.map((_, i) => i), 'the pause lost or repeated no frame');
    assert.deepEqual(result.after, Array.from({ length: 90 }, (_, i) => 30 + i), 'from the frame at 0.5 s to the end');
    assert.equal(result.paused, true, 'the end of the file holds the run');
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
