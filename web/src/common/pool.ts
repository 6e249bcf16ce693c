// Learning windows and sample pools: which frame times one sample set takes
// around a marked crossing, and the pure operations on a gate's pool.
import { maxIgnoreNan, roundHalfAway } from './numeric.ts';
import { scoreAgainstTemplates, similarity } from './templateMatch.ts';
import type { Signature } from './signature.ts';
import { SAMPLE_PHASES, type Phase, type PoolSample, type TemplateSet, type TrackSim } from './track.ts';

export interface LearnWindow {
  crossSeconds: number;
  sideSeconds: number;
  sideMaxFrames: number;
}

export const LEARN_BOUNDS = {
  crossSeconds: { min: 0.05, max: 0.1 },
  sideSeconds: { min: 0.05, max: 0.9 },
  sideMaxFrames: { min: 5, max: 60 },
} as const;
export const DEFAULT_LEARN_WINDOW: Readonly<LearnWindow> = { crossSeconds: 0.1, sideSeconds: 0.9, sideMaxFrames: 40 };
export const LEARN_DEFAULTS = {
  crossBeforeFrames: 2,
  crossAfterFrames: 2,
  crossMinSeconds: 0.1,
  sideGapSeconds: 0.3,
  sideSeconds: 0.9,
  sideMaxFrames: 40,
} as const;
export const SAMPLE_GAP_PRESETS: readonly number[] = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0];
export const DEFAULT_SAMPLE_GAP = 0.3;
export const DEFAULT_FRAME_SECONDS = 1 / 30;
export const MAX_SAMPLE_SETS = 15;
export const MAX_POOL_SAMPLES = 2400;
export const NEAR_DUPLICATE_LIMIT = 0.97;
export const PHASE_LABELS: Record<Phase, string> = { before: '进门前', cross: '穿门', after: '出门' };

const clamp = (v: number, lo: number, hi: number): number => (v < lo ? lo : v > hi ? hi : v);

export function normalizeLearnWindow(w: Partial<LearnWindow> | null | undefined): LearnWindow {
  const pick = (v: unknown, def: number, lo: number, hi: number): number =>
    typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : def;
  const b = LEARN_BOUNDS, d = DEFAULT_LEARN_WINDOW;
  return {
    crossSeconds: pick(w?.crossSeconds, d.crossSeconds, b.crossSeconds.min, b.crossSeconds.max),
    sideSeconds: pick(w?.sideSeconds, d.sideSeconds, b.sideSeconds.min, b.sideSeconds.max),
    sideMaxFrames: Math.round(pick(w?.sideMaxFrames, d.sideMaxFrames, b.sideMaxFrames.min, b.sideMaxFrames.max)),
  };
}

export function learnWindowOfSim(sim: TrackSim): LearnWindow {
  return { crossSeconds: sim.learnCrossSeconds, sideSeconds: sim.learnSideSeconds, sideMaxFrames: sim.learnSideMaxFrames };
}

// One decimal as the track library normalises gaps, so page and qx-cli agree.
export function normalizeSampleGap(g: number): number {
  if (!Number.isFinite(g)) return DEFAULT_SAMPLE_GAP;
  return roundHalfAway(clamp(g, 0.1, 1) * 10) / 10;
}

export function clampFrameSeconds(f: number): number {
  if (!Number.isFinite(f) || f <= 0) return DEFAULT_FRAME_SECONDS;
  return clamp(f, 1 / 240, 1 / 10);
}

export interface LearnLayout {
  back: number;
  front: number;
  side: number;
  sideTarget: number;
  start: number;
}

export function learnWindowLayout(
  frameSeconds = DEFAULT_FRAME_SECONDS,
  gap = DEFAULT_SAMPLE_GAP,
  window: Partial<LearnWindow> = DEFAULT_LEARN_WINDOW,
): LearnLayout {
  const f = clampFrameSeconds(frameSeconds);
  const w = normalizeLearnWindow(window);
  const back = Math.max(LEARN_DEFAULTS.crossBeforeFrames, Math.ceil(w.crossSeconds / 2 / f));
  const front = Math.max(LEARN_DEFAULTS.crossAfterFrames, Math.ceil(w.crossSeconds / 2 / f));
  const sideTarget = Math.max(1, Math.round(w.sideSeconds / f));
  const side = Math.min(w.sideMaxFrames, sideTarget);
  // The side windows never touch the cross window.
  const start = Math.max(back + 1, front + 1, Math.round(normalizeSampleGap(gap) / f));
  return { back, front, side, sideTarget, start };
}

export function learnFrameCount(
  frameSeconds = DEFAULT_FRAME_SECONDS,
  gap = DEFAULT_SAMPLE_GAP,
  window: Partial<LearnWindow> = DEFAULT_LEARN_WINDOW,
): number {
  const l = learnWindowLayout(frameSeconds, gap, window);
  return l.back + 1 + l.front + 2 * l.side;
}

export type PhaseTimes = Record<Phase, number[]>;

export function learnFrameTimes(
  markSeconds: number,
  durationSeconds: number,
  frameSeconds = DEFAULT_FRAME_SECONDS,
  gap = DEFAULT_SAMPLE_GAP,
  window: Partial<LearnWindow> = DEFAULT_LEARN_WINDOW,
): PhaseTimes {
  const D = Math.max(0.05, Number.isFinite(durationSeconds) ? durationSeconds : 0);
  const f = clampFrameSeconds(frameSeconds);
  const m = clamp(Number.isFinite(markSeconds) ? markSeconds : 0, 0, D);
  const l = learnWindowLayout(f, gap, window);
  const range = (from: number, to: number): number[] => {
    const out: number[] = [];
    for (let k = from; k <= to; k++) {
      const t = m + k * f;
      if (t >= 0 && t <= D) out.push(t);
    }
    return out;
  };
  return {
    before: range(-(l.start + l.side - 1), -l.start),
    cross: range(-l.back, l.front),
    after: range(l.start, l.start + l.side - 1),
  };
}

export const phaseFrameTotal = (t: PhaseTimes): number => t.before.length + t.cross.length + t.after.length;

export const phaseLabel = (phase: string): string => PHASE_LABELS[phase as Phase] ?? phase;

// The gap most samples were taken with; on equal counts the larger gap, as the
// track library decides it, so the page and qx-cli name the same gap.
export function dominantSampleGap(pool: readonly PoolSample[]): number | null {
  const gaps: number[] = [];
  for (const s of pool) {
    if (typeof s.gapSeconds === 'number' && Number.isFinite(s.gapSeconds)) gaps.push(normalizeSampleGap(s.gapSeconds));
  }
  return mostFrequent(gaps);
}

function mostFrequent(gaps: readonly number[]): number | null {
  const counts = new Map<number, number>();
  for (const g of gaps) counts.set(g, (counts.get(g) ?? 0) + 1);
  let best: number | null = null;
  let bestCount = 0;
  for (const [gap, n] of counts) {
    if (n > bestCount || (n === bestCount && best !== null && gap > best)) {
      best = gap;
      bestCount = n;
    }
  }
  return best;
}

// The track-wide gap over the gates that have samples (a gate without a
// recorded gap counts as the default), with how many gates and whether they differ.
export function trackSampleGap(pools: Record<string, readonly PoolSample[]>): {
  gap: number | null;
  gates: number;
  mixed: boolean;
} {
  const gaps = Object.values(pools)
    .filter((p) => p.length > 0)
    .map((p) => dominantSampleGap(p) ?? DEFAULT_SAMPLE_GAP);
  return { gap: mostFrequent(gaps), gates: gaps.length, mixed: new Set(gaps).size > 1 };
}

export function templatesFromSamples(pool: readonly PoolSample[]): TemplateSet {
  const set: TemplateSet = { before: [], cross: [], after: [] };
  for (const s of pool) if (s.signature && s.signature.gray.length) set[s.phase].push(s.signature);
  return set;
}

export const templateSetSize = (t: TemplateSet): number => t.before.length + t.cross.length + t.after.length;

export function phaseCounts(pool: readonly PoolSample[]): Record<Phase, number> {
  const c: Record<Phase, number> = { before: 0, cross: 0, after: 0 };
  for (const s of pool) c[s.phase]++;
  return c;
}

// How far the best cross template stands out from the side templates.
export function templateSeparation(set: TemplateSet): number {
  if (set.cross.length === 0) return -Infinity;
  let best = -Infinity;
  for (const t of set.cross) {
    const side = Math.max(scoreAgainstTemplates(t, set.before), scoreAgainstTemplates(t, set.after));
    const v = scoreAgainstTemplates(t, set.cross) - side;
    if (v > best) best = v;
  }
  return best;
}

export function representativeCrossSample(pool: readonly PoolSample[]): PoolSample | null {
  let cross = pool.filter((s) => s.phase === 'cross');
  const timed = cross.filter((s) => typeof s.mediaTime === 'number' && Number.isFinite(s.mediaTime));
  if (timed.length) cross = timed;
  if (!cross.length) return null;
  const sorted = cross.slice().sort((a, b) => (a.mediaTime ?? 0) - (b.mediaTime ?? 0));
  return sorted[Math.floor(sorted.length / 2)] ?? null;
}

const setOf = (s: PoolSample): number => (Number.isFinite(s.setIndex) ? s.setIndex : 0);

export interface SetCoverage {
  setIndex: number;
  phases: Record<Phase, number>;
  missing: Phase[];
}
export interface SampleCoverage {
  sets: SetCoverage[];
  videos: string[];
  missingPhases: Phase[];
  complete: boolean;
}

export function sampleCoverage(pool: readonly PoolSample[]): SampleCoverage {
  const bySet = new Map<number, Record<Phase, number>>();
  const videos: string[] = [];
  for (const s of pool) {
    const i = setOf(s);
    let phases = bySet.get(i);
    if (!phases) {
      phases = { before: 0, cross: 0, after: 0 };
      bySet.set(i, phases);
    }
    phases[s.phase]++;
    if (s.videoId && !videos.includes(s.videoId)) videos.push(s.videoId);
  }
  const sets = [...bySet.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([setIndex, phases]) => ({ setIndex, phases, missing: SAMPLE_PHASES.filter((p) => phases[p] === 0) }));
  const missingPhases = SAMPLE_PHASES.filter((p) => sets.every((s) => s.phases[p] === 0));
  return { sets, videos, missingPhases, complete: sets.length >= 1 && sets.every((s) => s.missing.length === 0) };
}

export function compactSetIndices(pool: readonly PoolSample[]): readonly PoolSample[] {
  const distinct = [...new Set(pool.map((s) => s.setIndex))].sort((a, b) => a - b);
  if (distinct.every((v, i) => v === i)) return pool;
  const rank = new Map(distinct.map((v, i) => [v, i]));
  return pool.map((s) => ({ ...s, setIndex: rank.get(s.setIndex) as number }));
}

export function regroupSamples(pool: readonly PoolSample[], sets: number): PoolSample[] {
  const k = Math.max(1, Math.floor(Number.isFinite(sets) ? sets : 1));
  const out: PoolSample[] = [];
  for (const phase of SAMPLE_PHASES) {
    const of = pool.filter((s) => s.phase === phase);
    const m = of.length;
    for (let i = 0; i < k; i++) {
      for (let p = Math.floor((m * i) / k); p < Math.floor((m * (i + 1)) / k); p++) {
        out.push({ ...(of[p] as PoolSample), setIndex: i });
      }
    }
  }
  return out;
}

// Side samples that look like the crossing teach the gate nothing; per set and
// side at least the least similar one stays.
export function pruneNearDuplicates(
  pool: readonly PoolSample[],
  limit = NEAR_DUPLICATE_LIMIT,
): { samples: PoolSample[]; dropped: number } {
  const reference: Signature[] = pool.filter((s) => s.phase === 'cross').map((s) => s.signature);
  if (!reference.length) return { samples: pool.slice(), dropped: 0 };
  const drop = new Set<PoolSample>();
  const groups = new Map<string, PoolSample[]>();
  for (const s of pool) {
    if (s.phase === 'cross') continue;
    const key = `${s.phase}:${s.setIndex}`;
    const g = groups.get(key);
    if (g) g.push(s);
    else groups.set(key, [s]);
  }
  for (const group of groups.values()) {
    const closeness = group.map((s) => {
      let best = -1;
      for (const r of reference) best = maxIgnoreNan(best, similarity(s.signature, r));
      return best;
    });
    const keep = new Set<number>();
    closeness.forEach((c, i) => {
      if (c < limit) keep.add(i);
    });
    if (!keep.size) {
      let lowest = 0;
      closeness.forEach((c, i) => {
        if (c < (closeness[lowest] as number)) lowest = i;
      });
      keep.add(lowest);
    }
    group.forEach((s, i) => {
      if (!keep.has(i)) drop.add(s);
    });
  }
  return { samples: pool.filter((s) => !drop.has(s)), dropped: drop.size };
}

export interface TemplateSource {
  poolFrames: number;
  templateFrames: number;
  usePool: boolean;
  templates: TemplateSet;
}

// The pool's templates replace the gate's stored ones once the pool has a
// cross signature and at least as many signatures in all, as qx-cli chooses.
export function templateSource(pool: readonly PoolSample[], stored: TemplateSet): TemplateSource {
  const fromPool = templatesFromSamples(pool);
  const poolFrames = templateSetSize(fromPool);
  const templateFrames = templateSetSize(stored);
  const usePool = fromPool.cross.length >= 1 && poolFrames >= templateFrames;
  return { poolFrames, templateFrames, usePool, templates: usePool ? fromPool : stored };
}
