// How long live judging takes per frame against the frame interval: gap and
// cost histograms of 1 ms buckets (the last takes 500 ms and more), dropped
// frames and overruns. Pure: the controller hands in the measured times.

export const HISTOGRAM_BUCKETS = 501;
const OVERRUN_FACTOR = 1.5;

export interface FrameTimingSnapshot {
  frames: number;
  dropped: number;
  droppedRate: number;
  gapAvgMs: number;
  gapP95Ms: number;
  gapMaxMs: number;
  costAvgMs: number;
  costP95Ms: number;
  costMaxMs: number;
  overrunFrames: number;
}

// The first bucket at which the running count reaches ceil(n·q).
export function histogramPercentile(buckets: ArrayLike<number>, n: number, q: number): number {
  if (!(n > 0)) return 0;
  const need = Math.ceil(n * q);
  let seen = 0;
  for (let i = 0; i < buckets.length; i++) {
    seen += buckets[i] ?? 0;
    if (seen >= need) return i;
  }
  return HISTOGRAM_BUCKETS - 1;
}

const fixed = (v: number, digits: number): number => Number(v.toFixed(digits));
const bucketOf = (ms: number): number => Math.min(HISTOGRAM_BUCKETS - 1, Math.round(ms));

class Histogram {
  readonly buckets = new Uint32Array(HISTOGRAM_BUCKETS);
  count = 0;
  sum = 0;
  max = 0;

  note(ms: number): void {
    this.buckets[bucketOf(ms)] = (this.buckets[bucketOf(ms)] ?? 0) + 1;
    this.count += 1;
    this.sum += ms;
    if (ms > this.max) this.max = ms;
  }
  average(): number {
    return this.count ? fixed(this.sum / this.count, 2) : 0;
  }
  p95(): number {
    return histogramPercentile(this.buckets, this.count, 0.95);
  }
}

export class FrameTimingStats {
  private frames = 0;
  private dropped = 0;
  private overrun = 0;
  private gap = new Histogram();
  private cost = new Histogram();
  private nominalGapMs = 1000 / 60;

  setNominalFps(fps: number): void {
    if (Number.isFinite(fps) && fps > 1) this.nominalGapMs = 1000 / fps;
  }

  noteFrame(gapMs: number, dropped: number, costMs: number): void {
    this.frames += 1;
    if (Number.isFinite(dropped) && dropped > 0) this.dropped += dropped;
    if (Number.isFinite(gapMs) && gapMs > 0) {
      this.gap.note(gapMs);
      if (gapMs > OVERRUN_FACTOR * this.nominalGapMs) this.overrun += 1;
    }
    if (Number.isFinite(costMs) && costMs > 0) this.cost.note(costMs);
  }

  reset(): void {
    this.frames = 0;
    this.dropped = 0;
    this.overrun = 0;
    this.gap = new Histogram();
    this.cost = new Histogram();
  }

  snapshot(): FrameTimingSnapshot {
    const total = this.frames + this.dropped;
    return {
      frames: this.frames,
      dropped: this.dropped,
      droppedRate: total ? fixed(this.dropped / total, 4) : 0,
      gapAvgMs: this.gap.average(),
      gapP95Ms: this.gap.p95(),
      gapMaxMs: fixed(this.gap.max, 2),
      costAvgMs: this.cost.average(),
      costP95Ms: this.cost.p95(),
      costMaxMs: fixed(this.cost.max, 2),
      overrunFrames: this.overrun,
    };
  }
}
