// The page's lap timer: per lane the timing marks that gate presses leave,
// and the laps, totals and status derived from them by the same rules as the
// native timer of qx-cli. Lanes are 0-based here. Pure: the clock is handed
// in by the owner.

export const MIN_LAP_COUNT = 1;
export const MAX_LAP_COUNT = 30;

export type TimingMode = 'same-gate' | 'split-gate';
export type TimingRole = 'both' | 'start' | 'finish';
export type CrossingOutcome = 'started' | 'lap-start' | 'lap' | 'finished' | 'ignored';
export type LaneStatus = 'idle' | 'running' | 'waiting' | 'finished' | 'aborted';

export interface LapMark {
  kind: 'start' | 'finish' | 'abort';
  at: number;
}

export interface TimingSnapshot {
  index: number;
  status: LaneStatus;
  laps: number[];
  currentLapMs: number;
  totalMs: number;
  bestLapMs: number | null;
  lapCount: number;
  mode: TimingMode;
}

export interface LapTimerOptions {
  lanes?: number;
  lapCount?: number;
  mode?: string;
  now: () => number;
}

export function clampLapCount(n: number): number {
  if (!Number.isFinite(n)) return MIN_LAP_COUNT;
  return Math.min(MAX_LAP_COUNT, Math.max(MIN_LAP_COUNT, Math.round(n)));
}

export const readMode = (mode: unknown): TimingMode => (mode === 'split-gate' ? 'split-gate' : 'same-gate');

// Abort marks never count towards laps.
export function laneLaps(marks: readonly LapMark[], lapCount: number, mode: TimingMode): number[] {
  const timed = marks.filter((m) => m.kind !== 'abort');
  const laps: number[] = [];
  if (mode === 'same-gate') {
    for (let k = 1; k < timed.length && laps.length < lapCount; k++) {
      laps.push((timed[k] as LapMark).at - (timed[k - 1] as LapMark).at);
    }
    return laps;
  }
  let open: number | null = null;
  for (const m of timed) {
    if (m.kind === 'start') open = m.at;
    else if (open !== null && laps.length < lapCount) {
      laps.push(m.at - open);
      open = null;
    }
  }
  return laps;
}

export function laneStatus(marks: readonly LapMark[], lapCount: number, mode: TimingMode): LaneStatus {
  const last = marks[marks.length - 1];
  if (!last) return 'idle';
  if (last.kind === 'abort') return 'aborted';
  if (mode === 'same-gate') {
    const n = marks.filter((m) => m.kind !== 'abort').length;
    return n - 1 >= lapCount ? 'finished' : 'running';
  }
  if (laneLaps(marks, lapCount, mode).length >= lapCount) return 'finished';
  return last.kind === 'finish' ? 'waiting' : 'running';
}

const atLeast0 = (v: number): number => (v > 0 ? v : 0);

export type LaneSummary = Pick<TimingSnapshot, 'status' | 'laps' | 'currentLapMs' | 'totalMs' | 'bestLapMs'>;

export function laneSummary(marks: readonly LapMark[], lapCount: number, mode: TimingMode, now: number): LaneSummary {
  const status = laneStatus(marks, lapCount, mode);
  const laps = laneLaps(marks, lapCount, mode);
  const timed = marks.filter((m) => m.kind !== 'abort');
  const first = timed[0]?.at ?? 0;
  const last = marks[marks.length - 1];
  let totalMs = 0;
  let currentLapMs = 0;
  if (mode === 'same-gate') {
    if (status === 'running') {
      totalMs = atLeast0(now - first);
      currentLapMs = atLeast0(now - (last as LapMark).at);
    } else if (status === 'finished') {
      totalMs = (timed[lapCount] as LapMark).at - first;
    } else if (status === 'aborted') {
      totalMs = atLeast0((last as LapMark).at - first);
    }
  } else {
    totalMs = laps.reduce((sum, l) => sum + l, 0);
    if (status === 'running') {
      currentLapMs = atLeast0(now - (last as LapMark).at);
      totalMs += currentLapMs;
    } else if (status === 'aborted') {
      // Time from an open start to the abort still counts.
      const lastTimed = timed[timed.length - 1];
      if (lastTimed?.kind === 'start') totalMs += atLeast0((last as LapMark).at - lastTimed.at);
    }
  }
  return { status, laps, currentLapMs, totalMs, bestLapMs: laps.length > 0 ? Math.min(...laps) : null };
}

export class LapTimer {
  private readonly marks: LapMark[][];
  private order: number[] = [];
  private count: number;
  private timingMode: TimingMode;
  private readonly clock: () => number;

  constructor(options: LapTimerOptions) {
    const lanes = Number.isFinite(options.lanes) ? Math.min(4, Math.max(1, Math.round(options.lanes as number))) : 4;
    this.marks = Array.from({ length: lanes }, () => []);
    this.count = clampLapCount(options.lapCount ?? 3);
    this.timingMode = readMode(options.mode);
    this.clock = options.now;
  }

  get lanes(): number {
    return this.marks.length;
  }
  get lapCount(): number {
    return this.count;
  }
  get mode(): TimingMode {
    return this.timingMode;
  }
  get hasStarted(): boolean {
    return this.order.length > 0;
  }

  setLapCount(n: number): boolean {
    if (this.hasStarted) return false;
    this.count = clampLapCount(n);
    return true;
  }

  setMode(mode: string): boolean {
    if (this.hasStarted) return false;
    this.timingMode = readMode(mode);
    return true;
  }

  private valid(lane: number): boolean {
    return Number.isInteger(lane) && lane >= 0 && lane < this.marks.length;
  }

  status(lane: number): LaneStatus {
    return this.valid(lane) ? laneStatus(this.marks[lane] as LapMark[], this.count, this.timingMode) : 'idle';
  }

  private addMark(lane: number, kind: LapMark['kind'], at: number): void {
    (this.marks[lane] as LapMark[]).push({ kind, at });
    this.order.push(lane);
  }

  pressGate(lane: number, at: number = this.clock(), role: TimingRole = 'both'): CrossingOutcome {
    if (!this.valid(lane)) return 'ignored';
    const before = this.status(lane);
    if (before === 'finished' || before === 'aborted') return 'ignored';
    const fresh = (this.marks[lane] as LapMark[]).length === 0;
    if (this.timingMode === 'same-gate') {
      this.addMark(lane, 'start', at);
      if (fresh) return 'started';
      return this.status(lane) === 'finished' ? 'finished' : 'lap';
    }
    if (role === 'finish' && before !== 'running') return 'ignored';
    if (role === 'start' && before === 'running') return 'ignored';
    if (before === 'running') {
      this.addMark(lane, 'finish', at);
      return this.status(lane) === 'finished' ? 'finished' : 'lap';
    }
    this.addMark(lane, 'start', at);
    return fresh ? 'started' : 'lap-start';
  }

  abortLane(lane: number, at: number = this.clock()): boolean {
    const s = this.status(lane);
    if (!this.valid(lane) || (s !== 'running' && s !== 'waiting')) return false;
    this.addMark(lane, 'abort', at);
    return true;
  }

  undo(): number | null {
    const lane = this.order.pop();
    if (lane === undefined) return null;
    (this.marks[lane] as LapMark[]).pop();
    return lane;
  }

  resetLane(lane: number): void {
    if (!this.valid(lane)) return;
    this.marks[lane] = [];
    this.order = this.order.filter((l) => l !== lane);
  }

  resetAll(): void {
    for (let i = 0; i < this.marks.length; i++) this.marks[i] = [];
    this.order = [];
  }

  snapshot(lane: number, now: number = this.clock()): TimingSnapshot {
    if (!this.valid(lane)) throw new Error(`赛道下标越界：${lane}`);
    const summary = laneSummary(this.marks[lane] as LapMark[], this.count, this.timingMode, now);
    return { index: lane, ...summary, lapCount: this.count, mode: this.timingMode };
  }

  snapshots(now: number = this.clock()): TimingSnapshot[] {
    return this.marks.map((_, i) => this.snapshot(i, now));
  }
}
