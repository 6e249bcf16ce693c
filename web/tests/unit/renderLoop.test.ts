import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { GateEvent } from '../../src/results/gateEvents.ts';
import type { OrderReject } from '../../src/controller/appController.ts';
import { RenderLoop, passNotice } from '../../src/ui/renderLoop.ts';
import type { LoopScheduler } from '../../src/ui/renderLoop.ts';

function pass(seq: number, over: Partial<GateEvent> = {}): GateEvent {
  return {
    seq, lane: 2, gateId: 'g1', gateLabel: '门1', gateKind: 'start', at: seq * 1000, detectedAt: seq * 1000 + 40,
    confidence: 0.8, width: 0, r2: 0.123, samples: 3, scores: { before: 0.1, cross: 0.8, after: 0.2 },
    via: 'instant', source: 'file', clock: 'page', ...over,
  };
}

test('pass notices: text and level', () => {
  const cases: [Partial<GateEvent>, string, string][] = [
    [{ confidence: 0.6 }, '过门：2 号道 · 门1 · 相似度 0.60 · 领先 0.12', 'ok'],
    [{ confidence: 0.59 }, '过门：2 号道 · 门1 · 相似度 0.59 · 领先 0.12', 'warn'],
    [{ via: 'sequence', r2: 0 }, '过门：2 号道 · 门1 · 相似度 0.80 · 顺序判定', 'ok'],
    [{ via: 'temporal' }, '过门：2 号道 · 门1 · 相似度 0.80 · 领先 0.12 · 时序兜底', 'ok'],
  ];
  for (const [over, text, level] of cases) assert.deepEqual(passNotice(pass(1, over)), { text, level });
});

class FakeScheduler implements LoopScheduler {
  hidden = false;
  frameQueue: (() => void)[] = [];
  timers = new Set<() => void>();
  private visibility: (() => void)[] = [];
  requestFrame(run: () => void): void {
    this.frameQueue.push(run);
  }
  isHidden(): boolean {
    return this.hidden;
  }
  onVisibilityChange(run: () => void): void {
    this.visibility.push(run);
  }
  every(_ms: number, run: () => void): () => void {
    this.timers.add(run);
    return () => this.timers.delete(run);
  }
  setHidden(on: boolean): void {
    this.hidden = on;
    for (const run of this.visibility) run();
  }
  runFrame(): void {
    this.frameQueue.shift()?.();
  }
  tick(): void {
    for (const run of [...this.timers]) run();
  }
}

function rig() {
  const pending: GateEvent[] = [];
  const rejects: OrderReject[] = [];
  const routed: number[] = [];
  const notices: string[] = [];
  const logged: string[] = [];
  const scheduler = new FakeScheduler();
  let previewFails = false;
  const loop = new RenderLoop(
    {
      takeEvents: () => pending.splice(0),
      takeOrderRejects: () => rejects.splice(0),
    },
    {
      drawPreview: () => {
        if (previewFails) throw new Error('no context');
      },
      refreshPeriodic: () => {},
      updateLaneTiming: () => {},
      notify: (text) => void notices.push(text),
      afterPasses: () => {},
    },
    {
      noteRejects: (r) => void logged.push(...r.map((x) => x.reason)),
      routeGatePasses: (events) => void routed.push(...events.map((e) => e.seq)),
      sendTimingUpdate: () => {},
    },
    scheduler,
  );
  return { loop, scheduler, pending, rejects, routed, notices, logged, failPreview: () => { previewFails = true; } };
}

test('passes are routed exactly once, from frames when visible and from a timer when hidden', () => {
  const r = rig();
  r.loop.start();
  r.pending.push(pass(1), pass(2));
  r.scheduler.runFrame();
  assert.deepEqual(r.routed, [1, 2]);
  assert.equal(r.notices.length, 2);
  assert.equal(r.scheduler.timers.size, 0);

  // Minimised: no animation frames arrive, the timer still hands passes on.
  r.scheduler.setHidden(true);
  r.pending.push(pass(3));
  r.rejects.push({ lane: 1, gateId: 'g2', gateLabel: '门2', at: 5, reason: 'out of order' });
  r.scheduler.tick();
  r.pending.push(pass(4));
  r.scheduler.tick();
  assert.deepEqual(r.routed, [1, 2, 3, 4]);
  assert.deepEqual(r.logged, ['out of order']);

  // Back in view: the frame that was waiting takes nothing twice, the timer stops.
  r.scheduler.setHidden(false);
  assert.equal(r.scheduler.timers.size, 0);
  r.pending.push(pass(5));
  r.scheduler.runFrame();
  assert.deepEqual(r.routed, [1, 2, 3, 4, 5]);
  assert.equal(r.notices.length, 5);
});

test('a failing preview is reported once and the passes still go through', () => {
  const r = rig();
  const errors: unknown[] = [];
  const original = console.error;
  console.error = (...args: unknown[]) => void errors.push(args[0]);
  try {
    r.failPreview();
    r.loop.start();
    for (let i = 1; i <= 3; i += 1) {
      r.pending.push(pass(i));
      r.scheduler.runFrame();
    }
  } finally {
    console.error = original;
  }
  assert.deepEqual(r.routed, [1, 2, 3]);
  assert.deepEqual(errors, ['[预览] 叠加层绘制失败（已跳过本帧，界面同步继续）：']);
  assert.equal(r.scheduler.frameQueue.length, 1);
});
