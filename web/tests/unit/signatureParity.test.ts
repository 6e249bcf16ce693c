// The page's signatures and template scores beside the judge core module's, on
// frames decoded by ffmpeg and on random frames: every value must carry the
// same bits, or templates captured by the page would judge differently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { extractSignature, hasSignal, normalizeSignature, type PixelRect, type RgbaFrame, type Signature } from '../../src/common/signature.ts';
import { scoreAgainstTemplates, similarity } from '../../src/common/templateMatch.ts';
import { CoreModule } from './support/coreModule.ts';

const core = new CoreModule();

function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const bits = (v: number): string => new BigUint64Array(Float64Array.of(v).buffer)[0]?.toString(16) ?? '';

function assertSameBits(page: readonly number[], module: readonly number[], what: string): void {
  assert.equal(page.length, module.length, `${what}: ${page.length} values, the module ${module.length}`);
  const a = new BigUint64Array(Float64Array.from(page).buffer);
  const b = new BigUint64Array(Float64Array.from(module).buffer);
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) assert.fail(`${what}: value ${i} is ${page[i]} on the page, ${module[i]} in the module`);
  }
}

let decoded: RgbaFrame[] | undefined;
function decodedFrames(): RgbaFrame[] {
  if (decoded) return decoded;
  const dir = mkdtempSync(join(tmpdir(), 'qx-parity-'));
  try {
    const video = join(dir, 'clip.mp4');
    const raw = join(dir, 'clip.rgba');
    const run = (args: string[]): void => {
      const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
      assert.equal(r.status, 0, `ffmpeg ${args.join(' ')}: ${r.stderr}`);
    };
    run(['-f', 'lavfi', '-i', 'testsrc2=size=214x120:rate=30', '-frames:v', '6', '-c:v', 'mpeg4', '-q:v', '4', video]);
    run(['-i', video, '-f', 'rawvideo', '-pix_fmt', 'rgba', raw]);
    const data = readFileSync(raw);
    const size = 214 * 120 * 4;
    assert.equal(data.length, size * 6);
    decoded = Array.from({ length: 6 }, (_, i) => ({
      data: new Uint8Array(data.subarray(i * size, (i + 1) * size)),
      width: 214,
      height: 120,
    }));
    return decoded;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Noise, and smooth gradients with noise, so both flat and rough grids occur.
function randomFrame(next: () => number): RgbaFrame {
  const width = 1 + Math.floor(next() * 120), height = 1 + Math.floor(next() * 90);
  const data = new Uint8Array(width * height * 4);
  const smooth = next() < 0.5;
  const gx = next() * 4, gy = next() * 4, noise = next() * 60;
  for (let y = 0, p = 0; y < height; y++)
    for (let x = 0; x < width; x++, p += 4)
      for (let k = 0; k < 4; k++)
        data[p + k] = smooth ? Math.min(255, Math.floor(x * gx + y * gy + next() * noise + k * 20)) : Math.floor(next() * 256);
  return { data, width, height };
}

function randomRect(next: () => number, f: RgbaFrame): PixelRect {
  const pick = (): number => {
    const u = next();
    if (u < 0.04) return NaN;
    if (u < 0.08) return -5 - next() * 40;
    return next() * f.width * 1.2 - f.width * 0.1;
  };
  const size = (limit: number): number => {
    const u = next();
    if (u < 0.04) return NaN;
    if (u < 0.08) return 0;
    if (u < 0.12) return -3;
    return 0.3 + next() * limit * 1.3;
  };
  return { x: pick(), y: pick() * (f.height / f.width), w: size(f.width), h: size(f.height) };
}

const colsChoices = (next: () => number): number => {
  const u = next();
  if (u < 0.08) return [0, 1, 2, 3, 97, 200][Math.floor(next() * 6)] as number;
  return 4 + Math.floor(next() * 93);
};

test('signatures and similarities equal the module bit for bit', () => {
  const next = rng(20261226);
  const frames = [...decodedFrames(), ...Array.from({ length: 30 }, () => randomFrame(next))];
  const fixed: Array<[PixelRect, number]> = [
    [{ x: 0, y: 0, w: 214, h: 120 }, 32],
    [{ x: 10.4, y: 7.6, w: 100.5, h: 60.2 }, 4],
    [{ x: -30, y: -20, w: 100, h: 80 }, 96],
    [{ x: 200, y: 110, w: 50, h: 50 }, 17],
    [{ x: 300, y: 300, w: 10, h: 10 }, 8],
    [{ x: NaN, y: 5, w: 40, h: NaN }, 12],
    [{ x: 3, y: 0, w: 2, h: 119 }, 4],
  ];
  let previous: number[] = [];
  let cases = 0;
  for (const frame of frames) {
    const rects: Array<[PixelRect, number]> = frame.width === 214 ? [...fixed] : [];
    for (let k = 0; k < 12; k++) rects.push([randomRect(next, frame), colsChoices(next)]);
    for (const [rect, cols] of rects) {
      const page = extractSignature(frame, rect, cols);
      const module = core.extract(frame, rect, cols, page.gray.length + 1);
      const what = `${frame.width}x${frame.height} ${JSON.stringify(rect)} cols ${cols}`;
      assert.equal(page.cols * page.rows, page.gray.length, what);
      assertSameBits(page.gray, module, what);
      const n = Math.min(previous.length, page.gray.length);
      const a = normalizeSignature(1, n, previous.slice(0, n));
      const b = normalizeSignature(1, n, page.gray.slice(0, n));
      if (n) assertSameBits([similarity(a, b)], [core.similarity(a.gray, b.gray)], `similarity, ${what}`);
      previous = page.gray;
      cases++;
    }
  }
  assert.ok(cases > 400);
});

// Templates of many grids (so most are resampled), some copies of the frame's
// own signature and random grids. A negated grid scores best by its gradient,
// which plain and shifted scores never reach.
function templatesFor(next: () => number, frames: readonly RgbaFrame[], own: Signature): Signature[] {
  const count = 1 + Math.floor(next() * 22);
  const out: Signature[] = [];
  for (let i = 0; i < count; i++) {
    const u = next();
    if (u < 0.1) {
      out.push({ cols: own.cols, rows: own.rows, gray: own.gray.slice() });
    } else if (u < 0.2) {
      out.push({ cols: own.cols, rows: own.rows, gray: own.gray.map((v) => -v - (next() < 0.5 ? 0 : next() * 0.4)) });
    } else if (u < 0.3) {
      const cols = 1 + Math.floor(next() * 40), rows = 1 + Math.floor(next() * 30);
      out.push({ cols, rows, gray: Array.from({ length: cols * rows }, () => next() * 4 - 2) });
    } else {
      const f = frames[Math.floor(next() * frames.length)] as RgbaFrame;
      const s = extractSignature(f, randomRect(next, f), colsChoices(next));
      out.push({ cols: s.cols, rows: s.rows, gray: s.gray });
    }
  }
  return out;
}

test('template scores and the signal test equal the module', () => {
  const next = rng(7);
  const frames = [...decodedFrames(), ...Array.from({ length: 12 }, () => randomFrame(next))];
  let cases = 0;
  let silent = 0;
  for (let k = 0; k < 160; k++) {
    const frame = frames[k % frames.length] as RgbaFrame;
    const r = randomRect(next, frame);
    // The module judges a gate on its viewport mapped through the whole-frame
    // region: x + 0·w and a size of at least one pixel.
    const viewport = { x: r.x, y: r.y, w: Number.isFinite(r.w) ? r.w : 30, h: Number.isFinite(r.h) ? r.h : 20 };
    const region = { x: viewport.x + 0 * viewport.w, y: viewport.y + 0 * viewport.h, w: Math.max(1, viewport.w), h: Math.max(1, viewport.h) };
    const cols = 4 + Math.floor(next() * 93);
    const s = extractSignature(frame, region, cols);
    const templates = templatesFor(next, frames, s);
    const page = scoreAgainstTemplates(s, templates);
    const module = core.crossScore(frame, viewport, cols, templates);
    assert.equal(bits(page), bits(module.cross ?? NaN), `case ${k}: page ${page}, module ${module.cross}`);
    assert.equal(hasSignal(s), !module.noSignal, `case ${k}: signal`);
    if (!hasSignal(s)) silent++;
    cases++;
  }
  assert.equal(cases, 160);
  assert.ok(silent > 0 && silent < cases, `frames without signal: ${silent}`);
});

test('an empty template list scores -1 and an exact copy scores 1', () => {
  const frame = decodedFrames()[0] as RgbaFrame;
  const s = extractSignature(frame, { x: 0, y: 0, w: 214, h: 120 }, 32);
  assert.equal(scoreAgainstTemplates(s, []), -1);
  assert.ok(Math.abs(scoreAgainstTemplates(s, [{ cols: s.cols, rows: s.rows, gray: s.gray.slice() }]) - 1) < 1e-12);
});
