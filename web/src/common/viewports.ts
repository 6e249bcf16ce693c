// How the page frames a picture for judging: the split into one lane or the
// four quarters of a quad picture, the black DVR border around a sample
// video's live picture, and the region of interest cut to the track's aspect.
// The same rules as qx-cli's framing, on the same pixels giving the same
// numbers, so a track sampled in one judges alike in the other.
import { maxIgnoreNan } from './numeric.ts';
import type { RgbaFrame } from './signature.ts';
import type { Roi } from './track.ts';

export const MAX_LANES = 4;

export interface LaneViewport {
  lane: number; // 1 top left, 2 top right, 3 bottom left, 4 bottom right
  viewport: Roi; // whole frame pixels
}

export type ViewportMode = 'grid' | 'single';

const GRID_COLS = 64;
const GRID_ROWS = 36;

export function laneViewports(width: number, height: number, mode: ViewportMode = 'grid'): LaneViewport[] {
  const W = maxIgnoreNan(1, Math.floor(width));
  const H = maxIgnoreNan(1, Math.floor(height));
  if (mode === 'single') return [{ lane: 1, viewport: { x: 0, y: 0, w: W, h: H } }];
  // The right and bottom lanes take the odd pixel.
  const hw = Math.floor(W / 2), hh = Math.floor(H / 2);
  return [
    { lane: 1, viewport: { x: 0, y: 0, w: hw, h: hh } },
    { lane: 2, viewport: { x: hw, y: 0, w: W - hw, h: hh } },
    { lane: 3, viewport: { x: 0, y: hh, w: hw, h: H - hh } },
    { lane: 4, viewport: { x: hw, y: hh, w: W - hw, h: H - hh } },
  ];
}

// A fraction region mapped into a lane's pixels, unrounded, at least one
// pixel each way, exactly as the judging core maps it.
export function roiInViewport(v: Roi, r: Roi): Roi {
  return { x: v.x + r.x * v.w, y: v.y + r.y * v.h, w: maxIgnoreNan(1, v.w * r.w), h: maxIgnoreNan(1, v.h * r.h) };
}

export function aspectRatio(aspect: string | undefined): number {
  return aspect === '4:3' ? 4 / 3 : 16 / 9;
}

// The largest centred rectangle of the aspect in the whole picture.
export function aspectFitRect(width: number, height: number, aspect: string | undefined): Roi {
  const a = aspectRatio(aspect);
  const F = maxIgnoreNan(1, width) / maxIgnoreNan(1, height);
  if (F > a) {
    const w = a / F;
    return { x: (1 - w) / 2, y: 0, w, h: 1 };
  }
  const h = F / a;
  return { x: 0, y: (1 - h) / 2, w: 1, h };
}

// The content inside a black border, from a coarse 64 × 36 brightness grid
// (enough for bars tens of pixels wide). A frame without a clear picture over
// half its area is not trusted: the whole picture then.
export function detectFrameBorders(frame: RgbaFrame, threshold = 0.1): Roi {
  const whole: Roi = { x: 0, y: 0, w: 1, h: 1 };
  const W = frame.width, H = frame.height;
  if (!(W >= 1 && H >= 1) || frame.data.length < W * H * 4) return whole;
  const lit = new Uint8Array(GRID_ROWS * GRID_COLS);
  const px = frame.data;
  for (let r = 0; r < GRID_ROWS; r++) {
    const y = Math.min(Math.floor(((r + 0.5) * H) / GRID_ROWS), H - 1);
    for (let c = 0; c < GRID_COLS; c++) {
      const x = Math.min(Math.floor(((c + 0.5) * W) / GRID_COLS), W - 1);
      const i = (y * W + x) * 4;
      const luma = (0.299 * (px[i] as number) + 0.587 * (px[i + 1] as number) + 0.114 * (px[i + 2] as number)) / 255;
      lit[r * GRID_COLS + c] = luma > threshold ? 1 : 0;
    }
  }
  // A column (row) is picture when at least a quarter of its cells are lit.
  const [c0, c1] = contentSpan(GRID_COLS, GRID_ROWS, (c, r) => lit[r * GRID_COLS + c] as number);
  const [r0, r1] = contentSpan(GRID_ROWS, GRID_COLS, (r, c) => lit[r * GRID_COLS + c] as number);
  if (c0 < 0 || r0 < 0) return whole;
  const box: Roi = { x: c0 / GRID_COLS, y: r0 / GRID_ROWS, w: (c1 - c0 + 1) / GRID_COLS, h: (r1 - r0 + 1) / GRID_ROWS };
  return box.w * box.h < 0.5 ? whole : box;
}

// First and last of `n` lines with at least a quarter of their `across` cells
// lit; −1 for both when there is none.
function contentSpan(n: number, across: number, litAt: (line: number, cell: number) => number): [number, number] {
  let first = -1, last = -1;
  for (let i = 0; i < n; i++) {
    let k = 0;
    for (let j = 0; j < across; j++) k += litAt(i, j);
    if (k * 4 >= across) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return [first, last];
}

// The largest rectangle of the aspect centred in `r`, measured in pixels of
// a width × height picture.
export function aspectCropInRoi(width: number, height: number, r: Roi, aspect: string | undefined): Roi {
  const a = aspectRatio(aspect);
  const W = maxIgnoreNan(1, width), H = maxIgnoreNan(1, height);
  const pw = maxIgnoreNan(1, W * r.w), ph = maxIgnoreNan(1, H * r.h);
  if (pw / ph > a) {
    const w = (a * ph) / W;
    return { x: r.x + (r.w - w) / 2, y: r.y, w, h: r.h };
  }
  const h = pw / a / H;
  return { x: r.x, y: r.y + (r.h - h) / 2, w: r.w, h };
}
