// The timing bridge: turns an accepted gate pass into a press of the page's
// lap timer, with the gate's role read from the track's timing gates, and
// lets the race host impose its own mode and lap count. Lanes are 1..4 here.
// Pure: the clock is handed in by the owner.
import { LapTimer, clampLapCount, readMode } from './lapTimer.ts';
import type { CrossingOutcome, LaneStatus, TimingMode, TimingRole, TimingSnapshot } from './lapTimer.ts';

export interface TimingGate {
  id: string;
  kind: string;
  enabled: boolean;
}

export interface TimingPress {
  lane: number;
  gateId: string;
  gateKind: string;
  at: number;
}

export interface HostCaliber {
  mode: TimingMode;
  lapCount: number;
}

export interface TimingOutcome {
  kind: Exclude<CrossingOutcome, 'ignored'>;
  snapshot: TimingSnapshot;
  expect: TimingRole;
}

// `note`: a short warning shown with the lane (its start was not seen).
export type LaneTimingView = { lane: number; note?: string } & Omit<TimingSnapshot, 'index' | 'mode'>;

export const LANE_STATUS_LABELS: Record<LaneStatus, string> = {
  idle: '待发车',
  running: '计时中',
  waiting: '等起点',
  finished: '完赛',
  aborted: '已终止',
};

export const clampLocalLapCount = (n: number): number => (Number.isFinite(n) ? clampLapCount(n) : 3);

export const timingGatesOf = <G extends TimingGate>(gates: readonly G[]): G[] =>
  gates.filter((g) => g.enabled && g.kind !== 'middle');

export function timingModeOf(gates: readonly TimingGate[]): TimingMode {
  const timing = timingGatesOf(gates);
  return timing.length <= 1 || timing[0]?.kind === 'both' ? 'same-gate' : 'split-gate';
}

export const toTimingPress = (pass: TimingPress): TimingPress => ({
  lane: pass.lane,
  gateId: pass.gateId,
  gateKind: pass.gateKind,
  at: pass.at,
});

// Roles follow the gates' positions among the timing gates, not their kinds.
export function timingPressOf(
  gateKind: string,
  gateId: string,
  gates: readonly TimingGate[],
  mode: TimingMode | null,
): TimingRole | null {
  if (gateKind === 'middle') return null;
  const timing = timingGatesOf(gates);
  const first = timing[0];
  const last = timing[timing.length - 1];
  if (!first || !last) return null;
  if ((mode ?? timingModeOf(gates)) === 'same-gate') return first.id === gateId ? 'both' : null;
  if (first === last) return first.id === gateId ? 'both' : null;
  if (first.id === gateId) return 'start';
  if (last.id === gateId) return 'finish';
  return null;
}

export class LaneTimingBridge {
  private timer: LapTimer;
  private local: number;
  private caliber: HostCaliber | null = null;
  private readonly clock: () => number;

  constructor(now: () => number, localLapCount = 3) {
    this.clock = now;
    this.local = clampLocalLapCount(localLapCount);
    this.timer = new LapTimer({ lanes: 4, lapCount: this.local, mode: 'same-gate', now });
  }

  get lapCount(): number {
    return this.caliber ? this.caliber.lapCount : this.local;
  }
  get mode(): TimingMode {
    return this.caliber ? this.caliber.mode : this.timer.mode;
  }
  get hasHost(): boolean {
    return this.caliber !== null;
  }
  get localLaps(): number {
    return this.local;
  }
  get hostCaliber(): HostCaliber | null {
    return this.caliber ? { ...this.caliber } : null;
  }

  // A changed caliber starts timing afresh: marks made under other rules
  // would give laps the host never agreed to.
  setHostCaliber(caliber: { mode: string; lapCount: number } | null): void {
    const next = caliber ? { mode: readMode(caliber.mode), lapCount: clampLocalLapCount(caliber.lapCount) } : null;
    const same = next === null
      ? this.caliber === null
      : this.caliber !== null && this.caliber.mode === next.mode && this.caliber.lapCount === next.lapCount;
    if (same) return;
    this.caliber = next;
    this.timer = new LapTimer({ lanes: 4, lapCount: this.lapCount, mode: next?.mode ?? 'same-gate', now: this.clock });
  }

  setLocalLapCount(n: number): void {
    this.local = clampLocalLapCount(n);
    if (!this.caliber) this.timer.setLapCount(this.local);
  }

  handleGate(press: TimingPress, gates: readonly TimingGate[]): TimingOutcome | null {
    const role = timingPressOf(press.gateKind, press.gateId, gates, this.caliber?.mode ?? null);
    if (!role) return null;
    const wanted = this.caliber?.mode ?? timingModeOf(gates);
    if (this.timer.mode !== wanted) this.timer.setMode(wanted);
    if (this.timer.lapCount !== this.lapCount) this.timer.setLapCount(this.lapCount);
    const kind = this.timer.pressGate(press.lane - 1, press.at, role);
    if (kind === 'ignored') return null;
    return { kind, snapshot: this.timer.snapshot(press.lane - 1, press.at), expect: role };
  }

  snapshot(lane: number, now: number = this.clock()): TimingSnapshot {
    return this.timer.snapshot(lane - 1, now);
  }
  snapshots(now: number = this.clock()): TimingSnapshot[] {
    return this.timer.snapshots(now);
  }
  resetAll(): void {
    this.timer.resetAll();
  }
  resetLane(lane: number): void {
    this.timer.resetLane(lane - 1);
  }
  abortLane(lane: number, at: number = this.clock()): boolean {
    return this.timer.abortLane(lane - 1, at);
  }
  undo(): number | null {
    const lane = this.timer.undo();
    return lane === null ? null : lane + 1;
  }
}

export function laneTimingView(lane: number, s: TimingSnapshot): LaneTimingView {
  return {
    lane,
    status: s.status,
    laps: [...s.laps],
    currentLapMs: s.currentLapMs,
    totalMs: s.totalMs,
    bestLapMs: s.bestLapMs,
    lapCount: s.lapCount,
  };
}

const wholeMs = (ms: number): number => (Number.isFinite(ms) && ms > 0 ? Math.round(ms) : 0);

export function formatRaceClock(ms: number): string {
  const t = wholeMs(ms);
  const minutes = Math.floor(t / 60000);
  const seconds = Math.floor((t % 60000) / 1000);
  return `${minutes}:${String(seconds).padStart(2, '0')}.${String(t % 1000).padStart(3, '0')}`;
}

export function formatLapTime(ms: number): string {
  const t = Number.isFinite(ms) && ms > 0 ? ms : 0;
  return t < 60000 ? (t / 1000).toFixed(3) : formatRaceClock(t);
}
