// Whether a live pass fits the course: in strict order each lane must take the
// gates in track order (timing gates may be let through out of turn); in free
// order only the start/finish pairing counts. Pure: the controller keeps each
// lane's progress and hands it in.
import type { GateKind, GateOrder } from './track.ts';

export interface OrderProgress {
  next: number; // index of the expected gate in the enabled-gate list
  inLap: boolean; // free order: between a start and a finish
}

export interface OrderGate {
  id: string;
  label: string;
  kind: GateKind | string;
}

export interface OrderVerdict {
  accepted: boolean;
  progress: OrderProgress;
  reason: string; // empty when accepted
}

export const UNKNOWN_GATE_REASON = '这个门不在当前赛道的判定清单里';
export const outOfOrderReason = (label: string): string => `顺序不符：应该先过「${label}」`;
export const START_IN_LAP_REASON = '还没过终点，起点门不重复计数';
export const FINISH_BEFORE_START_REASON = '还没过起点，终点门不算数';

export const newOrderProgress = (): OrderProgress => ({ next: 0, inLap: false });

// The gate a strict lane waits for; a list that shrank under `next` starts over.
export function expectedGate<G extends OrderGate>(gates: readonly G[], progress: OrderProgress): G | undefined {
  const i = progress.next;
  return Number.isInteger(i) && i >= 0 && i < gates.length ? gates[i] : gates[0];
}

export function checkGateOrder(
  gateOrder: GateOrder | string,
  gates: readonly OrderGate[],
  progress: OrderProgress,
  gate: { id: string },
  timingGatePriority = false,
): OrderVerdict {
  const refuse = (reason: string): OrderVerdict => ({ accepted: false, progress, reason });
  const accept = (next: OrderProgress): OrderVerdict => ({ accepted: true, progress: next, reason: '' });
  const index = gates.findIndex((g) => g.id === gate.id);
  const passed = gates[index];
  if (!passed) return refuse(UNKNOWN_GATE_REASON);

  if (gateOrder === 'strict') {
    const expected = expectedGate(gates, progress);
    const outOfTurnAllowed = timingGatePriority && passed.kind !== 'middle';
    if (expected && expected.id !== passed.id && !outOfTurnAllowed) return refuse(outOfOrderReason(expected.label));
    return accept({ next: (index + 1) % gates.length, inLap: progress.inLap });
  }

  switch (passed.kind) {
    case 'both':
      return accept({ next: progress.next, inLap: !progress.inLap });
    case 'start':
      return progress.inLap ? refuse(START_IN_LAP_REASON) : accept({ next: progress.next, inLap: true });
    case 'finish':
      return progress.inLap ? accept({ next: progress.next, inLap: false }) : refuse(FINISH_BEFORE_START_REASON);
    default:
      return accept(progress);
  }
}
