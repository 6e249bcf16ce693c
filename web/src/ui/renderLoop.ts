// The one animation-frame loop: the preview, the live displays, and the hand
// over of gate passes to notices, timing and the race host. Animation frames
// stop while the window is hidden or minimised; the hand-over must not, so a
// timer drains it then. The picture may wait for the window to come back.
import type { GateEvent } from '../results/gateEvents.ts';
import type { OrderReject } from '../controller/appController.ts';
import type { PassRouting } from '../race/raceHostWiring.ts';
import type { StatusLevel } from '../common/statusLevel.ts';

export const HIDDEN_DRAIN_MS = 200;
export const BAR_EVERY_FRAMES = 12;
const PREVIEW_FAILED = '[预览] 叠加层绘制失败（已跳过本帧，界面同步继续）：';

export interface PassSource {
  takeEvents(): GateEvent[];
  takeOrderRejects(): OrderReject[];
}

export interface LoopDisplays {
  drawPreview(): void;
  refreshPeriodic(): void;
  updateLaneTiming(): void;
  notify(text: string, level: StatusLevel): void;
  afterPasses(): void;
}

export interface LoopScheduler {
  requestFrame(run: () => void): void;
  isHidden(): boolean;
  onVisibilityChange(run: () => void): void;
  every(ms: number, run: () => void): () => void;
}

export function passNotice(e: GateEvent): { text: string; level: StatusLevel } {
  const lead = e.via === 'sequence' ? '' : ` · 领先 ${e.r2.toFixed(2)}`;
  const via = e.via === 'temporal' ? ' · 时序兜底' : e.via === 'sequence' ? ' · 顺序判定' : '';
  return {
    text: `过门：${e.lane} 号道 · ${e.gateLabel} · 相似度 ${e.confidence.toFixed(2)}${lead}${via}`,
    level: e.confidence >= 0.6 ? 'ok' : 'warn',
  };
}

export const browserScheduler: LoopScheduler = {
  requestFrame: (run) => void requestAnimationFrame(run),
  isHidden: () => document.hidden,
  onVisibilityChange: (run) => document.addEventListener('visibilitychange', run),
  every: (ms, run) => {
    const timer = setInterval(run, ms);
    return () => clearInterval(timer);
  },
};

export class RenderLoop {
  frames = 0;
  private previewFailed = false;
  private readonly failedSteps = new Set<string>();
  private stopDrain: (() => void) | null = null;
  private started = false;

  constructor(
    private readonly source: PassSource,
    private readonly displays: LoopDisplays,
    private readonly routing: PassRouting,
    private readonly scheduler: LoopScheduler = browserScheduler,
  ) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    this.scheduler.onVisibilityChange(() => this.followVisibility());
    this.followVisibility();
    this.scheduler.requestFrame(() => this.frame());
  }

  frame(): void {
    this.scheduler.requestFrame(() => this.frame());
    try {
      this.displays.drawPreview();
    } catch (error) {
      if (!this.previewFailed) console.error(PREVIEW_FAILED, error);
      this.previewFailed = true;
    }
    this.frames += 1;
    if (this.frames % BAR_EVERY_FRAMES === 0) this.guard('refreshPeriodic', () => this.displays.refreshPeriodic());
    this.guard('updateLaneTiming', () => this.displays.updateLaneTiming());
    this.route();
  }

  // Takes every order rejection and pass collected since the last call
  // exactly once and hands them on, in order.
  route(): void {
    const rejects = this.source.takeOrderRejects();
    if (rejects.length > 0) this.guard('noteRejects', () => this.routing.noteRejects(rejects));
    const events = this.source.takeEvents();
    if (events.length > 0) {
      this.guard('notify', () => {
        for (const event of events) {
          const { text, level } = passNotice(event);
          this.displays.notify(text, level);
        }
      });
      this.guard('afterPasses', () => this.displays.afterPasses());
    }
    this.guard('routeGatePasses', () => this.routing.routeGatePasses(events));
    this.guard('sendTimingUpdate', () => this.routing.sendTimingUpdate());
  }

  private followVisibility(): void {
    if (this.scheduler.isHidden()) {
      this.stopDrain ??= this.scheduler.every(HIDDEN_DRAIN_MS, () => this.route());
    } else if (this.stopDrain) {
      this.stopDrain();
      this.stopDrain = null;
    }
  }

  // A failing display or route is reported once and the loop goes on.
  private guard(step: string, run: () => void): void {
    try {
      run();
    } catch (error) {
      if (!this.failedSteps.has(step)) console.error(`[界面] ${step} 失败（界面继续刷新）：`, error);
      this.failedSteps.add(step);
    }
  }
}
