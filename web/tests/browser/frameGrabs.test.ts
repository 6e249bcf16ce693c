// Single frames grabbed for marks and sample sets, in a full-HD page: each
// mark holds the frame on show at its time and each learned sample the frame
// nearest its planned time, read back from the thumbnails (the frame number
// is drawn into every picture). Where the page can demux and decode the file
// the frames come from the decoder; where it cannot, from a hidden video
// element, which hands out only frames it can vouch for.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import { serveWithHooks } from './hookedPage.ts';
import { openHookedPage, type PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const FPS = 30;
// The frame number as 8 full-height stripes (stripe s white when bit s is
// set), so it survives the thumbnail's scaling and JPEG; B-frames and key
// frames two seconds apart, as recordings have.
const STRIPES = "format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)'";
const CLIP = 'numbered.mp4';
// Mark times: mid-frame (as a paused play head mostly is), on a frame start,
// on a key frame, and in the last second.
const MARK_TIMES = [0.55, 1, 1.25, 2, 2.71, 3.86];
const LEARN_AT = 1.5;
const NOTE = '[抽帧] 无法在页面中解码这个视频（无法在页面中解析这个视频的封装格式），改用隐藏的视频元素抽帧';

let work = '';
let server: PageServer;
// ffprobe's frame times less the file's start: what qx-cli counts.
let times: number[] = [];

before(async () => {
  assert.ok(DIST, 'QX_PAGE_DIST names the built page');
  work = mkdtempSync(join(tmpdir(), 'qx-frame-grabs-'));
  const out = join(work, CLIP);
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `color=black:s=640x360:r=${FPS}:d=4,${STRIPES}`, '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-bf', '2',
    '-pix_fmt', 'yuv420p', out], { encoding: 'utf8', timeout: 60000 });
  assert.equal(ff.status, 0, ff.stderr);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'frame=pts_time',
    '-of', 'default=noprint_wrappers=1:nokey=1', out], { encoding: 'utf8' });
  times = probe.stdout.split('\n').filter((l) => l.trim() !== '').map(Number).sort((a, b) => a - b);
  const start = times[0] ?? 0;
  times = times.map((t) => t - start);
  server = await serveWithHooks(DIST, 'samplingHooks.ts', work);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The frame on show at t (t given to the millisecond) and the frame nearest t.
const shownAt = (t: number): number => times.filter((x) => x <= t + 0.0005).length - 1;
const nearest = (t: number): number => times.reduce((best, x, i) => (Math.abs(x - t) < Math.abs(times[best]! - t) ? i : best), 0);

interface Grabbed {
  frameSeconds: number;
  marks: { error: string | null; at: number; frame: number }[];
  learned: string | null;
  samples: { at: number; frame: number }[];
  notes: string[];
}

// Opens the clip as the sample video, its bytes for the decoder either the
// file itself or bytes of no container, then marks and learns one set.
async function grabAll(page: Page, readable: boolean): Promise<Grabbed> {
  await openHookedPage(page, server, DIST, '__qxSampling', [join(work, CLIP)]);
  return page.evaluate(async ({ name, readable, markTimes, learnAt }) => {
    const notes: string[] = [];
    const warn = console.warn.bind(console);
    console.warn = (...args: unknown[]) => {
      notes.push(args.map(String).join(' '));
      warn(...args);
    };
    const qx = (window as any).__qxSampling;
    const rig = qx.samplingRig();
    rig.app.updateConfig((c: any) => {
      c.gates = [qx.newGate('g1', '甲', 'both', true)];
      c.laneCount = 1;
      c.sim.learnSideSeconds = 0.3;
    });
    rig.app.commitTrack();
    const blob = await (await fetch(`/__test/media/${name}`)).blob();
    const file = new File([blob], name, { type: 'video/mp4' });
    const url = URL.createObjectURL(file);
    await rig.app.openVideoUrl(url, name, 'sample', null, name, null,
      { file: readable ? file : new Blob([new Uint8Array(4096)]) });
    const pause = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));
    // The frame number read back from a thumbnail's stripes.
    const canvas = document.createElement('canvas');
    const frameOf = async (thumb: string | undefined): Promise<number> => {
      if (!thumb) return -1;
      const image = new Image();
      image.src = thumb;
      await image.decode();
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
      ctx.drawImage(image, 0, 0);
      const row = ctx.getImageData(0, Math.floor(image.height / 2), image.width, 1).data;
      let frame = 0;
      for (let s = 0; s < 8; s++) if ((row[Math.floor((s + 0.5) * image.width / 8) * 4] ?? 0) > 128) frame |= 1 << s;
      return frame;
    };
    const marks: Grabbed['marks'] = [];
    for (const t of markTimes) {
      rig.app.seekVideoAndPause(t);
      for (let i = 0; i < 50 && Math.abs(rig.app.videoTime - t) > 0.0005; i++) await pause(20);
      const { error } = await rig.sampling.addCrossMark('g1');
      const mark = (rig.keeper.marks.get('g1') ?? []).find((m: any) => Math.abs(m.mediaTime - t) < 0.0005);
      marks.push({ error, at: mark?.mediaTime ?? NaN, frame: await frameOf(mark?.thumb) });
    }
    // Learnt after the marks: their seeks on the paused video must not have
    // taught a frame gap, or the set is planned on the wrong grid.
    const learned = await rig.sampling.learnFromSampleVideo('g1', learnAt, 0);
    const samples: Grabbed['samples'] = [];
    for (const s of rig.keeper.pools.get('g1') ?? []) samples.push({ at: s.mediaTime, frame: await frameOf(s.thumb) });
    return { frameSeconds: rig.app.source.frameDuration, marks, learned, samples, notes: notes.filter((n) => n.startsWith('[抽帧]')) };
  }, { name: CLIP, readable, markTimes: MARK_TIMES, learnAt: LEARN_AT });
}

test('a full-HD page marks and learns the asked frames of a file it decodes', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    const problems = watchProblems(page);
    const got = await grabAll(page, true);
    assert.deepEqual(got.marks, MARK_TIMES.map((t) => ({ error: null, at: t, frame: shownAt(t) })));
    assert.equal(got.learned, null);
    // Every planned frame grabbed: 9 before, 5 cross and 9 after at 30 fps.
    assert.equal(got.samples.length, 23);
    assert.deepEqual(got.samples.map((s) => s.frame), got.samples.map((s) => nearest(s.at)));
    assert.deepEqual(got.notes, []);
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});

test('where the page cannot demux the file, the video element grabs, says so once, and hands out only asked frames', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    const problems = watchProblems(page);
    const got = await grabAll(page, false);
    assert.deepEqual(got.notes, [NOTE]);
    for (const m of got.marks) {
      if (m.error === null) assert.equal(m.frame, shownAt(m.at), `mark at ${m.at} s`);
      else assert.equal(m.error, '抓不到这一帧画面：请重新「打开采样视频」');
    }
    assert.ok(got.marks.some((m) => m.error === null), JSON.stringify(got.marks));
    assert.deepEqual(got.samples.map((s) => s.frame), got.samples.map((s) => nearest(s.at)));
    assert.ok(got.samples.length > 0, String(got.learned));
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
