// Generated videos for the pixel parity tests, and the frames qx-cli judges
// from each: sizes from the smallest to 1080p and an odd one, untagged,
// tagged BT.601 and BT.709, and full range (the "j" format and the tag).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { frameDumpPath } from '../unit/support/native.ts';

export interface PixelCase {
  name: string;
  size: string;
  encode: string[];
  // The colour tags the page must read from the file.
  matrix: 'bt601' | 'bt709';
  fullRange: boolean;
}

const TAG601 = ['-colorspace', 'smpte170m', '-color_primaries', 'smpte170m', '-color_trc', 'smpte170m'];
const TAG709 = ['-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709'];

export const PIXEL_CASES: PixelCase[] = [
  { name: 'untagged-180p', size: '320x180', encode: ['-pix_fmt', 'yuv420p'], matrix: 'bt601', fullRange: false },
  { name: 'bt601-360p', size: '640x360', encode: ['-pix_fmt', 'yuv420p', ...TAG601], matrix: 'bt601', fullRange: false },
  { name: 'untagged-720p', size: '1280x720', encode: ['-pix_fmt', 'yuv420p'], matrix: 'bt601', fullRange: false },
  { name: 'bt709-720p', size: '1280x720', encode: ['-pix_fmt', 'yuv420p', ...TAG709], matrix: 'bt709', fullRange: false },
  { name: 'untagged-1080p', size: '1920x1080', encode: ['-pix_fmt', 'yuv420p'], matrix: 'bt601', fullRange: false },
  { name: 'bt709-1080p', size: '1920x1080', encode: ['-pix_fmt', 'yuv420p', ...TAG709], matrix: 'bt709', fullRange: false },
  { name: 'yuvj-1080p', size: '1920x1080', encode: ['-pix_fmt', 'yuvj420p'], matrix: 'bt601', fullRange: true },
  { name: 'fulltag-360p', size: '640x360', encode: ['-pix_fmt', 'yuv420p', '-color_range', 'pc'], matrix: 'bt601', fullRange: true },
  { name: 'odd-321x181', size: '321x181', encode: ['-pix_fmt', 'yuv420p'], matrix: 'bt601', fullRange: false },
];

export const PIXEL_FRAMES = 4;
export const PIXEL_FPS = 30;

// Six frames of a moving, colourful picture.
export function makePixelVideo(dir: string, c: PixelCase): string {
  const out = join(dir, `${c.name}.mp4`);
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `testsrc2=size=${c.size}:rate=${PIXEL_FPS}:duration=0.2`, '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '0',
    ...c.encode, out], { encoding: 'utf8', timeout: 60000 });
  assert.equal(ff.status, 0, ff.stderr);
  return out;
}

// qx-cli's own RGBA of the first frames, back to back.
export function referenceFrames(video: string, dir: string, name: string): { file: string; frame: number } {
  const file = join(dir, `${name}.rgba`);
  const r = spawnSync(frameDumpPath(), [video, String(PIXEL_FRAMES), file], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const [count, w, h] = r.stdout.trim().split(' ').map(Number);
  assert.equal(count, PIXEL_FRAMES);
  const frame = w! * h! * 4;
  assert.equal(readFileSync(file).length, frame * PIXEL_FRAMES);
  return { file, frame };
}

// ffmpeg's own 4:2:0 planes of the same frames, untouched, back to back.
export function planeFrames(video: string, dir: string, name: string): string {
  const file = join(dir, `${name}.yuv`);
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-i', video, '-frames:v', String(PIXEL_FRAMES),
    '-f', 'rawvideo', file], { encoding: 'utf8', timeout: 60000 });
  assert.equal(ff.status, 0, ff.stderr);
  return file;
}
