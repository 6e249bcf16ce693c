// Accepted passes and the gate order's refusals, held from the frame that
// judged them until the page's loop hands them on (once a frame, or on a
// timer while the window is hidden), each exactly once and in order.
import type { Disposable } from '../common/events.ts';
import type { Event } from '../common/events.ts';
import type { GateEvent } from '../results/gateEvents.ts';
import type { OrderReject } from './gateOrderKeeper.ts';

const MAX_ORDER_REJECTS = 200;

export class PassQueue implements Disposable {
  private events: GateEvent[] = [];
  private rejects: OrderReject[] = [];
  private readonly subscriptions: Disposable[];

  constructor(passes: Event<GateEvent>, refusals: Event<OrderReject>) {
    this.subscriptions = [
      passes((e) => void this.events.push(e)),
      refusals((r) => {
        this.rejects.push(r);
        if (this.rejects.length > MAX_ORDER_REJECTS) this.rejects.shift();
      }),
    ];
  }

  takeEvents(): GateEvent[] {
    const out = this.events;
    this.events = [];
    return out;
  }

  takeOrderRejects(): OrderReject[] {
    const out = this.rejects;
    this.rejects = [];
    return out;
  }

  // Refusals of an order that no longer stands are not handed on.
  dropRejects(): void {
    this.rejects = [];
  }

  dispose(): void {
    for (const s of this.subscriptions) s.dispose();
  }
}
