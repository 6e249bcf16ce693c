// The debug log of a judging run (when the settings ask for one): opened on
// the run's first judged frame, fed every gate's scores and the run's
// performance now and then, finished when the run ends.
import type { TrackSnapshot } from '../common/deviceConfig.ts';
import type { Gate } from '../common/track.ts';
import type { FrameTimingSnapshot } from '../common/frameTiming.ts';
import { DebugLogWriter, PERF_INTERVAL_MS, diagParamsOf, diagStartInfo } from '../results/debugLog.ts';
import type { DiagParams } from '../results/debugLog.ts';
import type { SimDiagnostics } from '../results/gateEvents.ts';

export interface DiagRun {
  readonly enabled: boolean;
  readonly sourceText: string;
  readonly lanes: number[];
  judgingTrack(): TrackSnapshot;
}

export interface DiagPerf {
  fps: number;
  dropped: number;
  processed: number;
  costMs: number;
  frameStats: FrameTimingSnapshot;
  lanes: number;
}

export interface DiagOutput {
  write: (file: string, text: string) => Promise<unknown>;
  fileName: () => string;
  now: () => number;
}

export class JudgeDiag {
  diag: DebugLogWriter | null = null;
  diagParams = new Map<string, DiagParams>();
  private trackOf: () => TrackSnapshot;
  private perfAt = 0;

  constructor(private readonly run: DiagRun, private readonly output: DiagOutput) {
    this.trackOf = () => run.judgingTrack();
  }

  refreshParams(): void {
    const track = this.trackOf();
    this.diagParams = diagParamsOf(track.gates, track.sim);
  }

  // Opens the log on the first judged frame of a run; `trackOf` names what
  // is judged (a test judges the edited track with its chosen templates).
  ensure(trackOf: () => TrackSnapshot = () => this.run.judgingTrack()): DebugLogWriter | null {
    if (!this.run.enabled) return null;
    if (this.diag) return this.diag;
    this.trackOf = trackOf;
    this.refreshParams();
    const track = trackOf();
    const info = diagStartInfo({
      at: new Date(), source: this.run.sourceText, track: track.name, lanes: this.run.lanes,
      aspect: track.aspect, dualAspect: track.dualAspect, gateOrder: track.gateOrder,
      gates: track.gates.filter((g) => g.enabled), sim: track.sim, params: this.diagParams,
    });
    this.diag = new DebugLogWriter(info, { fileName: this.output.fileName(), write: this.output.write, now: this.output.now });
    return this.diag;
  }

  finish(frameStats: FrameTimingSnapshot): Promise<unknown> {
    const writer = this.diag;
    this.diag = null;
    this.perfAt = 0;
    this.trackOf = () => this.run.judgingTrack();
    return writer ? writer.finish(frameStats, new Date()) : Promise.resolve();
  }

  noteFrame(lane: number, gate: Gate, d: SimDiagnostics, t: number): void {
    const params = this.diag ? this.diagParams.get(gate.id) : undefined;
    if (!params || !this.diag) return;
    this.diag.frame({
      t, lane, gateId: gate.id, gateLabel: gate.label, params, scores: d.scores, lead: d.lead, phase: d.phase, ok: d.ok,
      noSignal: d.noSignal,
    });
  }

  notePerf(t: number, perf: () => DiagPerf): void {
    if (!this.diag || (this.perfAt !== 0 && t - this.perfAt < PERF_INTERVAL_MS)) return;
    this.perfAt = t;
    const p = perf();
    const f = p.frameStats;
    this.diag.perf({
      fps: p.fps, dropped: p.dropped, processed: p.processed,
      costMs: p.costMs, gapMaxMs: f.gapMaxMs, gapP95Ms: f.gapP95Ms, overrunFrames: f.overrunFrames,
      lanes: p.lanes,
    });
  }
}
