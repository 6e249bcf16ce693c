// The gate order of live judging: each lane's progress through the judged
// gates, the passes it refuses (told, counted and in the debug log) and the
// gates each lane has lit since its last start gate.
import { Emitter } from '../common/events.ts';
import { checkGateOrder, newOrderProgress } from '../common/gateOrder.ts';
import type { OrderProgress } from '../common/gateOrder.ts';
import type { TrackSnapshot } from '../common/deviceConfig.ts';
import type { Gate } from '../common/track.ts';
import type { GateEvent } from '../results/gateEvents.ts';
import type { JudgeDiag } from './judgeDiag.ts';

export interface OrderReject {
  lane: number;
  gateId: string;
  gateLabel: string;
  at: number;
  reason: string;
}

export interface OrderedTrack {
  readonly judgingTrack: TrackSnapshot;
  readonly judgingGates: Gate[];
}

export type PassCandidate =
  Pick<GateEvent, 'lane' | 'gateId' | 'gateLabel' | 'at'> & Partial<Pick<GateEvent, 'detectedAt' | 'scores' | 'r2'>>;

export class GateOrderKeeper {
  private readonly lights = new Map<number, Set<string>>();
  private readonly progress = new Map<number, OrderProgress>();
  rejects = 0;
  private readonly refusals = new Emitter<OrderReject>();
  readonly onOrderReject = this.refusals.event;

  constructor(private readonly track: OrderedTrack, private readonly diag: JudgeDiag) {}

  // A new gate order starts every lane's progress through it afresh.
  restart(): void {
    this.progress.clear();
    this.rejects = 0;
  }

  clearLights(): void {
    this.lights.clear();
    this.restart();
  }

  light(event: GateEvent): void {
    let lit = this.lights.get(event.lane);
    if (!lit) this.lights.set(event.lane, (lit = new Set()));
    if (event.gateKind === 'start' || event.gateKind === 'both') lit.clear();
    lit.add(event.gateId);
  }

  isLit(lane: number, gateId: string): boolean {
    return this.lights.get(lane)?.has(gateId) ?? false;
  }

  accept(event: PassCandidate): boolean {
    const gates = this.track.judgingGates;
    if (!gates.some((g) => g.id === event.gateId)) return false;
    const progress = this.progress.get(event.lane) ?? newOrderProgress();
    const track = this.track.judgingTrack;
    const verdict = checkGateOrder(track.gateOrder, gates, progress, { id: event.gateId }, track.timingGatePriority);
    if (verdict.accepted) {
      this.progress.set(event.lane, verdict.progress);
      return true;
    }
    const reason = verdict.reason || '顺序不符';
    if (this.rejects === 0) console.warn(`[过门顺序] ${event.lane} 号道：${reason}`);
    this.rejects += 1;
    this.refusals.fire({ lane: event.lane, gateId: event.gateId, gateLabel: event.gateLabel, at: event.at, reason });
    const diag = this.diag.diag;
    if (diag) {
      const next = progress.next >= 0 && progress.next < gates.length ? gates[progress.next] : gates[0];
      diag.reject({
        detectedAt: event.detectedAt ?? event.at, lane: event.lane, gateId: event.gateId, gateLabel: event.gateLabel,
        expected: next?.label ?? '未知门', reason, scores: event.scores ?? { before: -1, cross: -1, after: -1 },
        lead: event.r2 ?? -1, phase: 'cooldown',
      });
    }
    return false;
  }

  dispose(): void {
    this.refusals.dispose();
  }
}
