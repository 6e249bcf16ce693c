// Training of a gate's learned discriminator: a closed-form, regularised
// mean-difference model over the signatures the page already holds, fast
// enough to run on the page's thread when the train button is pressed.
//
// The judge scores a frame by the dot product of the stored weights with the
// frame's signature of the whole judging region, resampled to the model's
// grid. Two things keep the page's view of a model equal to the judge's:
// - the model carries no region of its own: a region would make the judge cut
//   and resample a different grid, so that each weight met another place of
//   the picture than the one it was fitted on;
// - the weights are rounded to the four decimals the track file keeps before
//   any score is taken, so the threshold is chosen on the very weights that a
//   reloaded file holds and a training positive never drops below it.
import { roundHalfAway } from './numeric.ts';
import { hasSignal, type Signature } from './signature.ts';
import { resampleSignature } from './templateMatch.ts';
import type { Discriminator, Roi } from './track.ts';

export const RIDGE_LAMBDA = 0.08;
export const ROI_ENERGY_MASS = 0.7;
export const ROI_PAD = 0.08;
const MIN_LAMBDA = 0.001;
const MIN_WEIGHT_LENGTH = 1e-6;

export interface TrainOptions {
  lambda?: number;
  roiMass?: number;
}

export interface CrossCheck {
  folds: number;
  hits: number;
  total: number;
}

export interface TrainResult {
  disc: Discriminator;
  cv: CrossCheck;
  // Where the model's weight energy sits, in fractions of the judging region;
  // for showing only, never stored with the model.
  focus: Roi | null;
}

interface Fit {
  disc: Discriminator;
  focus: Roi | null;
}

// The weight as the track file reader gives it back.
export function fileWeight(w: number): number {
  const held = w < -50 ? -50 : w > 50 ? 50 : w;
  return roundHalfAway(held * 10000) / 10000;
}

export function weightedSum(weights: readonly number[], values: readonly number[]): number {
  const n = Math.min(weights.length, values.length);
  let sum = 0;
  for (let i = 0; i < n; i++) sum += (weights[i] as number) * (values[i] as number);
  return sum;
}

export function bestThreshold(pos: readonly number[], neg: readonly number[]): number {
  const candidates = [...new Set([...pos, ...neg])].sort((a, b) => a - b);
  if (candidates.length === 0) return 0;
  const share = (scores: readonly number[], c: number): number =>
    scores.length ? scores.filter((s) => s >= c).length / scores.length : 0;
  let best = candidates[0] as number;
  let bestGain = -Infinity;
  for (const c of candidates) {
    const gain = share(pos, c) - share(neg, c);
    if (gain > bestGain) {
      bestGain = gain;
      best = c;
    }
  }
  return best;
}

export function pairwiseAuc(pos: readonly number[], neg: readonly number[]): number {
  if (pos.length === 0 || neg.length === 0) return 0.5;
  let sum = 0;
  for (const p of pos) {
    for (const n of neg) sum += p > n ? 1 : p === n ? 0.5 : 0;
  }
  return sum / (pos.length * neg.length);
}

const round4 = (v: number): number => roundHalfAway(v * 10000) / 10000;

export function discriminatorRoi(weights: readonly number[], cols: number, rows: number, mass: number): Roi | null {
  const energy = weights.map((w) => w * w);
  const total = energy.reduce((a, b) => a + b, 0);
  if (!(total > 0)) return null;
  const order = energy.map((e, i) => ({ e, i })).sort((a, b) => b.e - a.e || a.i - b.i);
  let taken = 0;
  let c0 = Infinity, c1 = -Infinity, r0 = Infinity, r1 = -Infinity;
  for (const { e, i } of order) {
    if (taken >= mass * total) break;
    taken += e;
    const c = i % cols, r = Math.floor(i / cols);
    c0 = Math.min(c0, c);
    c1 = Math.max(c1, c);
    r0 = Math.min(r0, r);
    r1 = Math.max(r1, r);
  }
  if (!Number.isFinite(c0)) return null;
  const pc = (c1 - c0 + 1) * ROI_PAD;
  const pr = (r1 - r0 + 1) * ROI_PAD;
  const x0 = Math.max(0, c0 - pc) / cols;
  const y0 = Math.max(0, r0 - pr) / rows;
  const x1 = Math.min(cols, c1 + 1 + pc) / cols;
  const y1 = Math.min(rows, r1 + 1 + pr) / rows;
  return {
    x: round4(x0),
    y: round4(y0),
    w: round4(Math.max(0.05, x1 - x0)),
    h: round4(Math.max(0.05, y1 - y0)),
  };
}

function fit(
  positives: readonly Signature[],
  negatives: readonly Signature[],
  cols: number,
  rows: number,
  options: TrainOptions,
): Fit | null {
  const n = cols * rows;
  if (!(n > 0)) return null;
  const lambda = Math.max(MIN_LAMBDA, options.lambda ?? RIDGE_LAMBDA);
  const pos = positives.map((s) => resampleSignature(s, cols, rows).gray);
  const neg = negatives.map((s) => resampleSignature(s, cols, rows).gray);
  const stats = (set: number[][], i: number): [number, number] => {
    if (set.length === 0) return [0, 0];
    let sum = 0;
    for (const g of set) sum += g[i] ?? 0;
    const mean = sum / set.length;
    let sq = 0;
    for (const g of set) {
      const d = (g[i] ?? 0) - mean;
      sq += d * d;
    }
    return [mean, sq / set.length];
  };
  const raw: number[] = new Array<number>(n);
  let length2 = 0;
  for (let i = 0; i < n; i++) {
    const [mp, vp] = stats(pos, i);
    const [mn, vn] = stats(neg, i);
    const w = (mp - mn) / (vp + vn + lambda);
    raw[i] = w;
    length2 += w * w;
  }
  const length = Math.sqrt(length2);
  if (!Number.isFinite(length) || length < MIN_WEIGHT_LENGTH) return null;
  const weights = raw.map((w) => fileWeight(w / length));
  const posScores = pos.map((g) => weightedSum(weights, g));
  const negScores = neg.map((g) => weightedSum(weights, g));
  return {
    disc: {
      cols,
      rows,
      weights,
      threshold: bestThreshold(posScores, negScores),
      auc: pairwiseAuc(posScores, negScores),
      positives: positives.length,
      negatives: negatives.length,
    },
    focus: discriminatorRoi(weights, cols, rows, options.roiMass ?? ROI_ENERGY_MASS),
  };
}

export function fitDiscriminator(
  positives: readonly Signature[],
  negatives: readonly Signature[],
  cols: number,
  rows: number,
  options: TrainOptions = {},
): Discriminator | null {
  return fit(positives, negatives, cols, rows, options)?.disc ?? null;
}

export function trainDiscriminator(
  positiveSets: readonly (readonly Signature[])[],
  negatives: readonly Signature[],
  options: TrainOptions = {},
): TrainResult | null {
  const sets = positiveSets.map((set) => set.filter(hasSignal)).filter((set) => set.length > 0);
  const neg = negatives.filter(hasSignal);
  const allPos = sets.flat();
  const first = allPos[0];
  if (!first || allPos.length < 2 || neg.length < 2) return null;
  const { cols, rows } = first;

  const cv: CrossCheck = { folds: 0, hits: 0, total: 0 };
  if (sets.length >= 2) {
    sets.forEach((held, k) => {
      const rest = sets.filter((_, j) => j !== k).flat();
      if (rest.length < 2) return;
      const fold = fit(rest, neg, cols, rows, options);
      if (!fold) return;
      cv.folds++;
      cv.total += held.length;
      for (const s of held) {
        if (weightedSum(fold.disc.weights, resampleSignature(s, cols, rows).gray) >= fold.disc.threshold) cv.hits++;
      }
    });
  }
  const final = fit(allPos, neg, cols, rows, options);
  if (!final) return null;
  return { disc: final.disc, cv, focus: final.focus };
}
