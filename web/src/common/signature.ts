// The page's signatures: the same grids the judging core cuts from a frame, so
// that a template captured here scores identically inside the judge core
// module. Every operation keeps the core's order of floating-point steps; a
// rewrite that looks equal (a lerp, sum of squares, 1/sd) changes bits.
import { maxIgnoreNan, roundHalfAway } from './numeric.ts';

export interface Signature {
  cols: number;
  rows: number;
  gray: number[]; // row-major, row 0 at the top; 64-bit floats only
}

// One frame, 4 bytes per pixel (R, G, B, A), rows top to bottom.
export interface RgbaFrame {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

// A rectangle in frame pixels; fractional, partly outside or NaN is allowed.
export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DEFAULT_SIGNATURE_COLS = 32;
export const MIN_SIGNAL_SIGMA = 0.012;
export const MAX_ROUGHNESS = 1;

// The spread of the raw values of every signature made here. Held weakly: it
// lives as long as its signature and is never written anywhere.
const recordedSigma = new WeakMap<Signature, number>();

export function signatureSigma(s: Signature): number | undefined {
  return recordedSigma.get(s);
}

// Pixel coordinate to an index in [0, limit]; negative and NaN give 0.
function saturateIndex(v: number, limit: number): number {
  if (!(v > 0)) return 0;
  if (v >= limit) return limit;
  return Math.trunc(v);
}

function clampSample(v: number, size: number): number {
  const r = roundHalfAway(v);
  if (!(r > 0)) return 0;
  const max = size - 1;
  return r > max ? max : r;
}

export function signatureCols(cols: number): number {
  if (!Number.isFinite(cols)) return DEFAULT_SIGNATURE_COLS;
  const c = Math.round(cols);
  return c < 4 ? 4 : c > 96 ? 96 : c;
}

export function extractSignature(
  frame: RgbaFrame,
  rect: PixelRect,
  cols: number = DEFAULT_SIGNATURE_COLS,
): Signature {
  const { data, width, height } = frame;
  if (!(width >= 1) || !(height >= 1)) throw new Error('帧尺寸不能为 0');
  const need = width * height * 4;
  if (data.length < need) throw new Error(`像素缓冲长度不足：${data.length} < ${need}`);

  const x0 = saturateIndex(Math.floor(rect.x), width);
  const y0 = saturateIndex(Math.floor(rect.y), height);
  const x1 = saturateIndex(Math.ceil(rect.x + rect.w), width);
  const y1 = saturateIndex(Math.ceil(rect.y + rect.h), height);
  const W = x1 > x0 ? x1 - x0 : 1;
  const H = y1 > y0 ? y1 - y0 : 1;
  const c = signatureCols(cols);
  const r = roundHalfAway((c * H) / W);
  const rows = r > 3 ? r : 3;

  const cw = W / c;
  const ch = H / rows;
  const dx = maxIgnoreNan(1.0, cw * 0.25);
  const dy = maxIgnoreNan(1.0, ch * 0.25);
  const left: number[] = new Array<number>(c);
  const right: number[] = new Array<number>(c);
  for (let j = 0; j < c; j++) {
    const cx = (j + 0.5) * cw + x0;
    left[j] = clampSample(cx - dx, width);
    right[j] = clampSample(cx + dx, width);
  }
  const luma = (row: number, col: number): number => {
    const p = (row * width + col) * 4;
    return 0.299 * (data[p] as number) + 0.587 * (data[p + 1] as number) + 0.114 * (data[p + 2] as number);
  };
  const raw: number[] = new Array<number>(c * rows);
  let i = 0;
  for (let y = 0; y < rows; y++) {
    const cy = (y + 0.5) * ch + y0;
    const top = clampSample(cy - dy, height);
    const bottom = clampSample(cy + dy, height);
    for (let j = 0; j < c; j++) {
      const l = left[j] as number;
      const rt = right[j] as number;
      let sum = luma(top, l);
      sum += luma(top, rt);
      sum += luma(bottom, l);
      sum += luma(bottom, rt);
      raw[i++] = (sum * 0.25) / 255.0;
    }
  }
  return normalizeSignature(c, rows, raw);
}

// Subtracts the mean and divides by the population deviation, or zeroes every
// value when the deviation is below `floor`; returns the deviation.
function normalizeInPlace(values: number[], floor: number): number {
  const n = values.length;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += values[i] as number;
  const mean = sum / n;
  let sq = 0;
  for (let i = 0; i < n; i++) {
    const d = (values[i] as number) - mean;
    sq += d * d;
  }
  const sd = Math.sqrt(sq / n);
  if (sd < floor) {
    for (let i = 0; i < n; i++) values[i] = 0;
  } else {
    for (let i = 0; i < n; i++) values[i] = ((values[i] as number) - mean) / sd;
  }
  return sd;
}

// Takes ownership of `values`.
export function normalizeSignature(cols: number, rows: number, values: number[]): Signature {
  const s: Signature = { cols, rows, gray: values };
  if (values.length === 0) return s;
  recordedSigma.set(s, normalizeInPlace(values, 1e-4));
  return s;
}

// Stored gray values are held to ±GRAY_LIMIT, as the track file reader holds
// them: a captured signature goes through this before it joins a pool, so the
// pool in memory is the pool read back from disk. Keeps the recorded spread.
export const GRAY_LIMIT = 8;

export function clampGray(s: Signature): Signature {
  if (s.gray.every((v) => v >= -GRAY_LIMIT && v <= GRAY_LIMIT)) return s;
  const out: Signature = {
    cols: s.cols,
    rows: s.rows,
    gray: s.gray.map((v) => (v < -GRAY_LIMIT ? -GRAY_LIMIT : v > GRAY_LIMIT ? GRAY_LIMIT : v)),
  };
  const sigma = recordedSigma.get(s);
  if (sigma !== undefined) recordedSigma.set(out, sigma);
  return out;
}

export function zNormalize(values: readonly number[]): number[] {
  const out = values.slice();
  if (out.length) normalizeInPlace(out, 1e-6);
  return out;
}

export function hasSignal(s: Signature): boolean {
  const sigma = recordedSigma.get(s);
  if (sigma === undefined) return true;
  if (sigma < MIN_SIGNAL_SIGMA) return false;
  if (s.cols < 2 || s.rows === 0) return true;
  let total = 0;
  let count = 0;
  const g = s.gray;
  for (let r = 0; r < s.rows; r++) {
    for (let c = 0; c + 1 < s.cols; c++) {
      const i = r * s.cols + c;
      if (i + 1 >= g.length) break;
      total += Math.abs((g[i + 1] as number) - (g[i] as number));
      count++;
    }
  }
  const roughness = count ? total / count : 0;
  return !(roughness > MAX_ROUGHNESS);
}
