import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clampGray, extractSignature, hasSignal, normalizeSignature, type RgbaFrame } from '../../src/common/signature.ts';
import { parseSignature } from '../../src/common/trackDocument.ts';
import { richSimilarity, scoreAgainstTemplates, similarity } from '../../src/common/templateMatch.ts';

function frame(width: number, height: number, pixel: (x: number, y: number) => number): RgbaFrame {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) data.fill(pixel(x, y), (y * width + x) * 4, (y * width + x) * 4 + 3);
  return { data, width, height };
}

test('grid sizes', () => {
  const big = frame(1920, 1080, () => 0);
  const tall = frame(10, 1000, () => 0);
  const cases: Array<[RgbaFrame, number, number, number, [number, number]]> = [
    [big, 1920, 1080, 32, [32, 18]],
    [big, 1440, 1080, 32, [32, 24]],
    [big, 1920, 1080, 0, [4, 3]],
    [big, 1920, 1080, 2, [4, 3]],
    [big, 1920, 1080, 200, [96, 54]],
    [tall, 10, 1000, 4, [4, 400]],
  ];
  for (const [f, w, h, cols, grid] of cases) {
    const s = extractSignature(f, { x: 0, y: 0, w, h }, cols);
    assert.deepEqual([s.cols, s.rows], grid, `${w}x${h} cols ${cols}`);
  }
  assert.throws(() => extractSignature({ data: new Uint8Array(3), width: 1, height: 1 }, { x: 0, y: 0, w: 1, h: 1 }), /像素缓冲长度不足：3 < 4/);
  assert.throws(() => extractSignature({ data: new Uint8Array(0), width: 0, height: 1 }, { x: 0, y: 0, w: 1, h: 1 }), /帧尺寸不能为 0/);
});

test('signal', () => {
  const grey = extractSignature(frame(64, 36, () => 128), { x: 0, y: 0, w: 64, h: 36 }, 16);
  assert.ok(grey.gray.every((v) => v === 0));
  assert.equal(hasSignal(grey), false);
  // The same values read from a file carry no recorded spread.
  assert.equal(hasSignal({ cols: grey.cols, rows: grey.rows, gray: grey.gray.slice() }), true);
  const checker = extractSignature(frame(64, 36, (x) => ((x >> 2) % 2) * 255), { x: 0, y: 0, w: 64, h: 36 }, 16);
  assert.equal(hasSignal(checker), false, 'a picture alternating at every cell is too rough');
  const ramp = extractSignature(frame(64, 36, (x) => x * 4), { x: 0, y: 0, w: 64, h: 36 }, 16);
  assert.equal(hasSignal(ramp), true);
});

test('similarities', () => {
  const a = normalizeSignature(4, 3, [1, 2, 3, 4, 2, 3, 4, 5, 9, 1, 0, 2]);
  const neg = { cols: 4, rows: 3, gray: a.gray.map((v) => -v) };
  assert.ok(Math.abs(similarity(a, a) - 1) < 1e-12);
  assert.ok(Math.abs(similarity(a, neg) + 1) < 1e-12);
  assert.equal(similarity(a, { cols: 2, rows: 3, gray: [1, 2, 3, 4, 5, 6] }), 0);
  const other = { cols: 3, rows: 4, gray: a.gray.slice() };
  assert.equal(richSimilarity(a, other), similarity(a, other));
  // Four columns: every shift with dx ≠ 0 overlaps three columns and scores 0,
  // so a template that is worse in every other way still reaches 0.
  const flat = normalizeSignature(4, 3, [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.ok(richSimilarity(flat, { cols: 4, rows: 3, gray: flat.gray.map((v) => -v) }) >= 0);
  assert.equal(scoreAgainstTemplates(a, []), -1);
  assert.ok(Math.abs(scoreAgainstTemplates(a, [neg, { ...a, gray: a.gray.slice() }]) - 1) < 1e-12);
});

test('a captured signature is held to the gray range the track file keeps', () => {
  // One bright pixel in a dark frame: its cell stands far above 8 deviations.
  const spike = extractSignature(frame(96, 54, (x, y) => (x === 40 && y === 20 ? 255 : 0)), { x: 0, y: 0, w: 96, h: 54 }, 96);
  assert.ok(Math.max(...spike.gray) > 8);
  const stored = clampGray(spike);
  assert.ok(Math.max(...stored.gray) === 8 && hasSignal(stored) === hasSignal(spike));
  assert.deepEqual(parseSignature(JSON.parse(JSON.stringify(stored))), { ...stored });
  const plain = normalizeSignature(4, 3, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  assert.equal(clampGray(plain), plain);
});
