// Similarities and the best-template score, the page twins of the judging
// core's template scoring without its coarse prefilter. Each sum is one
// accumulator in index order divided once at the end, as the core adds them.
import { clampValue, maxIgnoreNan } from './numeric.ts';
import { normalizeSignature, zNormalize, type Signature } from './signature.ts';

export const RICH_TOP_N = 3;

function dot(a: readonly number[], b: readonly number[], n: number): number {
  let sum = 0;
  for (let i = 0; i < n; i++) sum += (a[i] as number) * (b[i] as number);
  return sum / n;
}

export function similarity(a: Signature, b: Signature): number {
  const n = a.gray.length;
  if (n === 0 || b.gray.length !== n) return 0;
  return dot(a.gray, b.gray, n);
}

function meanProduct(a: readonly number[], b: readonly number[]): number {
  const n = Math.min(a.length, b.length);
  return n === 0 ? 0 : dot(a, b, n);
}

export function tileNormalize(s: Signature): number[] {
  const { cols, rows, gray } = s;
  const out = gray.slice();
  if (cols * rows !== gray.length || cols === 0 || rows === 0) return zNormalize(out);
  const tw = Math.max(2, Math.floor(cols / 4.0 + 0.5));
  const th = Math.max(2, Math.floor(rows / 4.0 + 0.5));
  for (let ty = 0; ty < rows; ty += th) {
    const yend = Math.min(rows, ty + th);
    for (let tx = 0; tx < cols; tx += tw) {
      const xend = Math.min(cols, tx + tw);
      const n = (yend - ty) * (xend - tx);
      let sum = 0;
      for (let y = ty; y < yend; y++) for (let x = tx; x < xend; x++) sum += gray[y * cols + x] as number;
      const mean = sum / n;
      let sq = 0;
      for (let y = ty; y < yend; y++)
        for (let x = tx; x < xend; x++) {
          const d = (gray[y * cols + x] as number) - mean;
          sq += d * d;
        }
      const sd = Math.sqrt(sq / n);
      for (let y = ty; y < yend; y++)
        for (let x = tx; x < xend; x++) {
          const k = y * cols + x;
          out[k] = sd < 1e-4 ? 0 : ((gray[k] as number) - mean) / sd;
        }
    }
  }
  return zNormalize(out);
}

export function gradientMagnitude(s: Signature): number[] {
  const { cols, rows, gray } = s;
  if (cols * rows !== gray.length || cols === 0 || rows === 0) return zNormalize(gray);
  const out: number[] = new Array<number>(gray.length);
  const v = (i: number, j: number): number => gray[i * cols + j] as number;
  for (let i = 0; i < rows; i++) {
    for (let j = 0; j < cols; j++) {
      const gx = Math.abs(v(i, Math.min(cols - 1, j + 1)) - v(i, j === 0 ? 0 : j - 1));
      const gy = Math.abs(v(Math.min(rows - 1, i + 1), j) - v(i === 0 ? 0 : i - 1, j));
      // big·sqrt(1 + q²) cannot overflow; it is what the core computes.
      const big = gx > gy ? gx : gy;
      const small = gx > gy ? gy : gx;
      let g = 0;
      if (big > 0) {
        const q = small / big;
        g = big * Math.sqrt(1 + q * q);
      }
      out[i * cols + j] = g;
    }
  }
  return zNormalize(out);
}

interface RichFeatures {
  tile: number[];
  gradient: number[];
}

// Feature grids and resampled copies per signature object, held weakly so a
// replaced pool takes its caches with it.
const featureCache = new WeakMap<Signature, RichFeatures>();
const resampleCache = new WeakMap<Signature, Map<string, Signature>>();

function features(s: Signature): RichFeatures {
  let f = featureCache.get(s);
  if (!f) {
    f = { tile: tileNormalize(s), gradient: gradientMagnitude(s) };
    featureCache.set(s, f);
  }
  return f;
}

const SHIFTS: ReadonlyArray<readonly [number, number]> = [
  [-1, -1], [-1, 0], [-1, 1], [0, -1], [0, 1], [1, -1], [1, 0], [1, 1],
];

function shiftedScore(a: Signature, b: Signature, dy: number, dx: number): number {
  const { rows, cols } = a;
  const y0 = Math.max(0, -dy), y1 = Math.min(rows, rows - dy);
  const x0 = Math.max(0, -dx), x1 = Math.min(cols, cols - dx);
  if (y1 - y0 < 3 || x1 - x0 < 4) return 0;
  const ag = a.gray, bg = b.gray;
  let sum = 0;
  for (let y = y0; y < y1; y++) {
    const ra = y * cols;
    const rb = (y + dy) * cols + dx;
    for (let x = x0; x < x1; x++) sum += (ag[ra + x] as number) * (bg[rb + x] as number);
  }
  return sum / ((y1 - y0) * (x1 - x0));
}

// Rich score starting from a known plain similarity of the pair.
function richFrom(a: Signature, b: Signature, plain: number): number {
  const n = a.gray.length;
  if (n === 0 || a.cols !== b.cols || a.rows !== b.rows || b.gray.length !== n || a.cols * a.rows !== n) {
    return plain;
  }
  const fa = features(a), fb = features(b);
  let r = maxIgnoreNan(plain, maxIgnoreNan(meanProduct(fa.tile, fb.tile), meanProduct(fa.gradient, fb.gradient)));
  for (const [dy, dx] of SHIFTS) r = maxIgnoreNan(r, shiftedScore(a, b, dy, dx));
  return r;
}

export function richSimilarity(a: Signature, b: Signature): number {
  return richFrom(a, b, similarity(a, b));
}

function clampGrid(v: number, lo: number, hi: number): number {
  const r = Number.isFinite(v) ? Math.round(v) : lo;
  return r < lo ? lo : r > hi ? hi : r;
}

export function resampleSignature(s: Signature, cols: number, rows: number): Signature {
  if (cols === s.cols && rows === s.rows) return s;
  const C = clampGrid(cols, 4, 96);
  const R = clampGrid(rows, 3, 96);
  if (C === s.cols && R === s.rows) return s;
  const key = `${C}x${R}`;
  let byGrid = resampleCache.get(s);
  const hit = byGrid?.get(key);
  if (hit) return hit;

  const at = C / R;
  const as = Math.max(1, s.cols) / Math.max(1, s.rows);
  let fw = 1, fh = 1;
  if (at > as) fh = as / at;
  else if (at < as) fw = at / as;
  const srcRows = s.rows, srcCols = s.cols, g = s.gray;
  // Cells a short value list does not cover read as 0, never past its end.
  const cell = (y: number, x: number): number => {
    const i = y * srcCols + x;
    return i < g.length ? (g[i] as number) : 0.0;
  };
  const out: number[] = new Array<number>(C * R).fill(0);
  if (srcRows > 0 && srcCols > 0) {
    const axis = (i: number, n: number, f: number, size: number): [number, number, number] => {
      const p = ((i + 0.5) / n * f + (1 - f) / 2) * size - 0.5;
      const fl = Math.floor(p);
      const hi = size - 1;
      const a = fl < 0 ? 0 : fl > hi ? hi : fl;
      return [a, Math.min(a + 1, hi), clampValue(p - a, 0, 1)];
    };
    const xs: Array<[number, number, number]> = [];
    for (let j = 0; j < C; j++) xs.push(axis(j, C, fw, srcCols));
    for (let i = 0; i < R; i++) {
      const [y0, y1, wy] = axis(i, R, fh, srcRows);
      for (let j = 0; j < C; j++) {
        const [xa, xb, wx] = xs[j] as [number, number, number];
        out[i * C + j] =
          (wx * cell(y1, xb) + (1 - wx) * cell(y1, xa)) * wy + (wx * cell(y0, xb) + (1 - wx) * cell(y0, xa)) * (1 - wy);
      }
    }
  }
  const result = normalizeSignature(C, R, out);
  if (!byGrid) {
    byGrid = new Map();
    resampleCache.set(s, byGrid);
  }
  byGrid.set(key, result);
  return result;
}

interface Scored {
  index: number;
  value: number;
}

// Keeps the best `limit` entries, earlier ones first on ties; a new entry
// displaces the last only when strictly greater.
function keepBest(best: Scored[], limit: number, entry: Scored): void {
  if (best.length < limit) best.push(entry);
  else if (entry.value > (best[best.length - 1] as Scored).value) best[best.length - 1] = entry;
  else return;
  for (let i = best.length - 1; i > 0 && (best[i - 1] as Scored).value < (best[i] as Scored).value; i--) {
    const t = best[i - 1] as Scored;
    best[i - 1] = best[i] as Scored;
    best[i] = t;
  }
}

export function scoreAgainstTemplates(s: Signature, templates: readonly Signature[]): number {
  if (templates.length === 0) return -1;
  const resampled = templates.map((t) => resampleSignature(t, s.cols, s.rows));
  const top: Scored[] = [];
  for (let j = 0; j < resampled.length; j++) keepBest(top, RICH_TOP_N, { index: j, value: similarity(s, resampled[j] as Signature) });
  let result = (top[0] as Scored).value;
  for (const k of top) result = maxIgnoreNan(result, richFrom(s, resampled[k.index] as Signature, k.value));
  return result;
}
