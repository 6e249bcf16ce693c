// The four-lane course video's track for the browser tests: sampled by
// qx-cli at each gate's first crossing of the single-lane recording, as the
// native judging chain test does, and the crossings qx-cli test finds in
// the four-lane recording, in time order.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { qxCliPath } from '../unit/support/native.ts';

export const VIDEOS = process.env['QX_COURSE_VIDEOS'] ?? join(dirname(qxCliPath()), 'course_videos');
export const FRAME_MS = 1000 / 30;
const FIRST_CROSSINGS: Record<string, number> = { g1: 2, g2: 6, g3: 10 };
const TRACK = {
  name: '四路', version: 13,
  gates: [
    { id: 'g1', label: '起点门', kind: 'both', enabled: true },
    { id: 'g2', label: '二号门', kind: 'middle', enabled: true },
    { id: 'g3', label: '三号门', kind: 'middle', enabled: true },
  ],
};

export interface Hit {
  lane: number;
  gateId: string;
  at: number;
}

function cli(args: string[]): string {
  const r = spawnSync(qxCliPath(), args, { encoding: 'utf8', timeout: 120000, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `qx-cli ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// `extra` joins the track before sampling (a track's own sampling settings).
// `videos`: a folder with course.mp4 and quad.mp4 (the generated ones by default).
export function sampleCourseTrack(work: string, extra: Record<string, unknown> = {}, videos = VIDEOS):
  { trackText: string; truth: Hit[] } {
  const track = join(work, 'quad.race');
  writeFileSync(track, JSON.stringify({ ...TRACK, ...extra }));
  for (const [gate, at] of Object.entries(FIRST_CROSSINGS)) {
    cli(['sample', track, '--video', join(videos, 'course.mp4'), '--gate', gate, '--at', String(at), '--no-thumb']);
  }
  const doc = JSON.parse(cli(['test', track, '--video', join(videos, 'quad.mp4'), '--lanes', '4', '--json'])) as {
    results: { lane: number; gateId: string; hits: { atMs: number }[] }[];
  };
  const truth = doc.results.flatMap((r) => r.hits.map((h) => ({ lane: r.lane, gateId: r.gateId, at: h.atMs })));
  truth.sort((a, b) => a.at - b.at);
  return { trackText: readFileSync(track, 'utf8'), truth };
}

// The first seconds of the four-lane recording as a file for Chromium's fake capture device.
export function captureFile(work: string, seconds: number): string {
  const y4m = join(work, 'quad.y4m');
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', join(VIDEOS, 'quad.mp4'), '-t', String(seconds),
    '-pix_fmt', 'yuv420p', y4m], { encoding: 'utf8', timeout: 120000 });
  assert.equal(ff.status, 0, ff.stderr);
  return y4m;
}

// The course videos at twice their size (the quad at 1280×720), encoded
// untagged as most recordings are: HD, where the platform's own conversion
// and qx-cli's differ.
export function doubledCourseVideos(work: string): string {
  const dir = join(work, 'hd');
  mkdirSync(dir, { recursive: true });
  for (const name of ['course.mp4', 'quad.mp4']) {
    const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-i', join(VIDEOS, name), '-vf', 'scale=iw*2:ih*2',
      '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '18', '-pix_fmt', 'yuv420p', '-an', join(dir, name)],
    { encoding: 'utf8', timeout: 180000 });
    assert.equal(ff.status, 0, ff.stderr);
  }
  return dir;
}
