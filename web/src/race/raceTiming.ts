// Where an accepted gate pass goes while a race host may be linked: to the
// host as a gate pass for lanes the host times, else into the page's own lap
// timer, with lap events and timing snapshots for the lanes the host
// delegated. A race test of a draft track never reaches the host; a stepped
// file's passes carry media times, which mean nothing on the page clock nor
// on the host's, so they are timed locally in media time and never sent.
import { laneMap, toHostLane, toLocalLane } from '../common/laneMapping.ts';
import type { LaneMap } from '../common/laneMapping.ts';
import { toTimingPress } from '../common/laneTiming.ts';
import type { LaneTimingBridge, TimingGate, TimingOutcome } from '../common/laneTiming.ts';
import type { TimingSnapshot } from '../common/lapTimer.ts';
import type { LapEventFields, LaneTimingEntry, RaceHostClient } from './raceHostClient.ts';

export const TIMING_SEND_INTERVAL_MS = 100;

export type HostLink = Pick<RaceHostClient, 'snapshot' | 'timingOf' | 'submitGate' | 'sendBoundary' | 'sendTiming'>;

export interface RoutedPass {
  lane: number;
  gateId: string;
  gateKind: string;
  at: number;
  confidence: number;
  clock?: 'page' | 'media';
}

export interface RaceTimingDeps {
  timing: LaneTimingBridge;
  now: () => number;
  link: () => HostLink | null;
  localLanes: () => number[];
}

const timingFields = (s: TimingSnapshot): Omit<LapEventFields, 'lane' | 'kind'> => ({
  status: s.status, laps: [...s.laps], currentLapMs: s.currentLapMs, totalMs: s.totalMs, bestLapMs: s.bestLapMs,
  lapCount: s.lapCount, mode: s.mode,
});

export class RaceTiming {
  raceTestActive = false;
  private lastTimingSentAt = 0;
  private timingSeq = 0;
  private readonly deps: RaceTimingDeps;

  constructor(deps: RaceTimingDeps) {
    this.deps = deps;
  }

  laneMap(): LaneMap {
    const assigned = this.deps.link()?.snapshot().assigned.map((a) => a.lane) ?? [];
    return laneMap(this.deps.localLanes(), assigned);
  }

  routeGatePass(pass: RoutedPass, gates: readonly TimingGate[]): TimingOutcome | null {
    const link = this.deps.link();
    const map = this.laneMap();
    const hostLane = toHostLane(map, pass.lane);
    const timing = link && hostLane !== null ? link.timingOf(hostLane) : null;
    const sendable = !this.raceTestActive && pass.clock !== 'media';
    if (link && hostLane !== null && timing === 'host' && sendable) {
      const gate = gates.find((g) => g.id === pass.gateId);
      if (!gate || gate.kind === 'middle') return null;
      link.submitGate({ lane: hostLane, atLocal: pass.at, gateId: pass.gateId, gateKind: gate.kind, confidence: pass.confidence });
      return null;
    }
    const outcome = this.deps.timing.handleGate(toTimingPress(pass), gates);
    if (outcome && sendable && link && hostLane !== null && timing) {
      this.sendLapBoundary(link, hostLane, outcome.kind, outcome.snapshot);
    }
    return outcome;
  }

  sendLapBoundary(link: HostLink, hostLane: number, kind: LapEventFields['kind'], s: TimingSnapshot): void {
    link.sendBoundary({ lane: hostLane, kind, ...timingFields(s) });
  }

  // The next timing update goes out whatever the interval.
  forceTimingSend(): void {
    this.lastTimingSentAt = 0;
  }

  sendTimingUpdate(): boolean {
    const link = this.deps.link();
    if (!link || this.raceTestActive) return false;
    const now = this.deps.now();
    if (this.lastTimingSentAt !== 0 && now - this.lastTimingSentAt < TIMING_SEND_INTERVAL_MS) return false;
    this.lastTimingSentAt = now;
    const seq = ++this.timingSeq;
    const map = this.laneMap();
    const lanes: LaneTimingEntry[] = [];
    for (const a of link.snapshot().assigned) {
      if (a.timing !== 'delegate') continue;
      const local = toLocalLane(map, a.lane);
      if (local === null || toHostLane(map, local) !== a.lane) continue;
      lanes.push({ lane: a.lane, seq, ...timingFields(this.deps.timing.snapshot(local, now)), sentAt: now });
    }
    if (lanes.length === 0) return false;
    link.sendTiming(lanes);
    return true;
  }
}
