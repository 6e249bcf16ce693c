// Live judging of the frames the source delivers: the judge session on this
// thread or in the worker, the passes it accepts (through the gate order),
// and the statistics of the run (diagnostics, near misses, frame
// timing, costs, drops).
import type { AppConfig, TrackSnapshot } from '../common/deviceConfig.ts';
import { Emitter } from '../common/events.ts';
import { FrameTimingStats } from '../common/frameTiming.ts';
import type { FrameTimingSnapshot } from '../common/frameTiming.ts';
import type { JudgeJobSpec } from '../common/judgeJob.ts';
import type { RgbaFrame } from '../common/signature.ts';
import { effectiveSim } from '../common/track.ts';
import type { Gate, Roi, TrackSim } from '../common/track.ts';
import type { LaneViewport } from '../common/viewports.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';
import type { FrameResult, GatePass } from '../judge/coreJson.ts';
import type { FrameMeta, FrameSource } from '../media/frameSource.ts';
import { GateEventRing } from '../results/eventExport.ts';
import { missPeakOf, newLiveGateStat, noteGateFrame, toGateEvent, toSimDiagnostics } from '../results/gateEvents.ts';
import type { GateEvent, LiveGateStat, MissPeak, SimDiagnostics } from '../results/gateEvents.ts';
import { IN_THREAD_NOTE, WorkerJudging, workerJudgingPossible } from '../worker/workerJudging.ts';
import type { WorkerResult } from '../worker/workerJudging.ts';
import type { WorkerCaps } from '../worker/judgeMessages.ts';
import { LiveSession, liveSessionKey } from './liveSession.ts';
import type { LiveRequest } from './liveSession.ts';
import { WorkerLive } from './workerLive.ts';
import { PassQueue } from './passQueue.ts';
import { GateOrderKeeper } from './gateOrderKeeper.ts';
import type { JudgeDiag } from './judgeDiag.ts';
import type { TestHandOff } from './testHandOff.ts';
import type { VideoSource } from './videoSource.ts';

export interface EndedRunStats {
  missPeaks: MissPeak[];
  frameStats: FrameTimingSnapshot;
}

// What live judging reads of the controller: the track judged, the picture's
// geometry and whether a run is on.
export interface JudgedState {
  readonly config: AppConfig;
  readonly judgingTrack: TrackSnapshot;
  readonly judgingGates: Gate[];
  readonly judgingRoi: Roi;
  readonly judgeAltRoi: Roi | null;
  readonly judgeRevision: number;
  readonly isListening: boolean;
  readonly viewports: LaneViewport[];
  readonly frameW: number;
  readonly frameH: number;
  lastFrame: RgbaFrame | null;
  setFrameSize(width: number, height: number): void;
  readonly core: JudgeCore | null;
}

export interface LiveJudgingParts {
  state: JudgedState;
  video: VideoSource;
  tests: TestHandOff;
  diag: JudgeDiag;
  now: () => number;
  judgeInWorker: boolean;
}

type Clock = 'page' | 'media';

const RESULT_COSTS_KEPT = 4096;
let inThreadNoted = false;

export const laneGateKey = (lane: number, gateId: string): string => `${lane}|${gateId}`;

export class LiveJudging {
  private readonly state: JudgedState;
  private readonly video: VideoSource;
  private readonly source: FrameSource;
  private readonly tests: TestHandOff;
  private readonly diag: JudgeDiag;
  private readonly now: () => number;
  private readonly live: LiveSession;
  // Live judging in a worker, once it has started; else in this thread.
  private readonly workerLive = new WorkerLive();
  private readonly workerWanted: boolean;
  private workerStart: Promise<void> | null = null;
  workerError = '';
  // Milliseconds this thread spent on each worker result, and the worker's
  // pixel read and push of each, the last few thousand.
  readonly resultCosts: number[] = [];
  readonly workerReads: number[] = [];
  readonly workerPushes: number[] = [];

  private endedRun: EndedRunStats = { missPeaks: [], frameStats: new FrameTimingStats().snapshot() };
  private readonly liveDiagnostics = new Map<string, SimDiagnostics>();
  private readonly liveGateStats = new Map<string, LiveGateStat>();
  private readonly missPeaks = new Map<string, MissPeak>();
  // The accepted passes of the session, for the events page and its exports.
  readonly events = new GateEventRing<GateEvent>();
  private readonly passes = new Emitter<GateEvent>();
  readonly onGatePass = this.passes.event;
  readonly order: GateOrderKeeper;
  // Where the page's loop takes the passes and refusals from.
  readonly queue: PassQueue;
  gateCount = 0;
  costAvg = 0;
  droppedInRun = 0;
  readonly frameStats = new FrameTimingStats();
  private lastJudgeAt = 0;
  private lastClock: Clock | null = null;
  private lastPageAt = 0;

  constructor(parts: LiveJudgingParts) {
    this.state = parts.state;
    this.video = parts.video;
    this.source = parts.video.source;
    this.tests = parts.tests;
    this.diag = parts.diag;
    this.now = parts.now;
    this.workerWanted = parts.judgeInWorker;
    this.order = new GateOrderKeeper(parts.state, parts.diag);
    this.queue = new PassQueue(this.onGatePass, this.order.onOrderReject);
    this.live = new LiveSession(() => this.state.core);
    this.live.onReplaced = () => this.liveDiagnostics.clear();
    this.workerLive.onReplaced = () => this.liveDiagnostics.clear();
  }

  // Run --------------------------------------------------------------------------

  // Kept before the resets of a run's end: its judge log reads them after.
  keepEndedRun(): void {
    this.endedRun = { missPeaks: this.runMissPeaks(), frameStats: this.frameStats.snapshot() };
  }

  get endedRunStats(): EndedRunStats {
    return this.endedRun;
  }

  // Builds the live session for the frames to come, off the frame path.
  // Before the first frame the size is a guess: the first frame builds it.
  prepareSoon(): void {
    const request = (): LiveRequest | null => (this.state.isListening && this.state.frameW > 0 ? this.liveRequest() : null);
    if (this.workerJudges) this.workerLive.prepare(request);
    else this.live.prepare(request);
  }

  prepareNow(): void {
    const r = this.liveRequest();
    if (r && this.workerJudges) this.workerLive.ensure(r);
    else if (r) this.live.current(r);
  }

  resetDetectors(): void {
    try {
      this.live.reset();
      this.workerLive.reset();
    } catch (e) {
      console.warn('[判定] 重置判定会话失败：', e);
    }
    this.liveDiagnostics.clear();
    this.clearGateLights();
    this.clearRunStats();
  }

  clearGateLights(): void {
    this.order.clearLights();
    this.queue.dropRejects();
  }

  clearRunStats(): void {
    this.liveGateStats.clear();
    this.missPeaks.clear();
    this.droppedInRun = 0;
    this.frameStats.reset();
    this.lastJudgeAt = 0;
    this.lastPageAt = 0;
  }

  // A new source's first frame starts on no clock.
  forgetClock(): void {
    this.lastClock = null;
  }

  // Live session --------------------------------------------------------------------

  private liveKey(): string {
    const s = this.state;
    const lanes = s.config.lanes.map((l) => l.lane).join(',');
    return `${liveSessionKey({
      revision: s.judgeRevision, frameW: s.frameW, frameH: s.frameH, roi: s.judgingRoi,
      altRoi: s.judgeAltRoi, viewports: s.viewports,
    })}|lanes ${lanes}`;
  }

  private liveRequest(): LiveRequest | null {
    if (!this.state.core) return null;
    return { key: this.liveKey(), job: () => this.buildLiveJob(), frameW: this.state.frameW, frameH: this.state.frameH };
  }

  buildLiveJob(): JudgeJobSpec | null {
    const s = this.state;
    const track = s.judgingTrack;
    const listed = new Set(s.config.lanes.map((l) => l.lane));
    const gates = track.gates.filter((g) => g.enabled);
    const jobGates: JudgeJobSpec['gates'][number][] = [];
    for (const v of s.viewports) {
      if (!listed.has(v.lane)) continue;
      for (const gate of gates) jobGates.push({ lane: v.lane, viewport: v.viewport, gate, params: effectiveSim(gate, track.sim) });
    }
    if (jobGates.length === 0) return null;
    return { roi: s.judgingRoi, altRoi: s.judgeAltRoi, viewports: s.viewports, gates: jobGates };
  }

  get liveSessionBuilds(): number {
    return this.live.builds + this.workerLive.builds;
  }

  get sessionError(): string {
    return this.workerJudges ? this.workerLive.error : this.live.error;
  }

  // Frame path ---------------------------------------------------------------------

  handleFrame(frame: RgbaFrame, meta: FrameMeta): void {
    const s = this.state;
    const start = this.now();
    s.lastFrame = frame;
    this.droppedInRun += meta.dropped;
    // A stepped file runs on its media times, everything else on the page
    // clock; a session fed one and then the other would see time jump.
    const clock: Clock = this.video.steppedFile ? 'media' : 'page';
    if (this.lastClock !== null && clock !== this.lastClock && s.isListening) this.resetDetectors();
    this.lastClock = clock;
    // Frame gaps are measured on the page clock whatever the frame times are.
    const gap = this.lastPageAt > 0 ? (clock === 'page' ? meta.at - this.lastJudgeAt : start - this.lastPageAt) : 0;
    this.lastJudgeAt = meta.at;
    this.lastPageAt = start;
    this.frameStats.setNominalFps(1 / this.source.frameDuration);
    if (frame.width !== s.frameW || frame.height !== s.frameH) s.setFrameSize(frame.width, frame.height);
    if (this.tests.take(frame, meta)) {
      this.noteCost(start, gap, meta);
      return;
    }
    const gates = s.judgingGates;
    if (gates.length === 0 || !s.isListening) return;
    this.diag.ensure();
    // The worker judges this run; a frame read here only sets the size.
    if (this.workerJudges) return;
    const request = this.liveRequest();
    if (!request) return;
    const session = this.live.current(request);
    if (!session) return;
    const result = session.push(frame, meta.at);
    this.applyResult(result, (lane, id) => session.indexOf(lane, id), meta.at, gates, clock);
    this.noteCost(start, gap, meta);
  }

  // A judged frame's gate records and passes, into diagnostics, statistics,
  // events and lights.
  private applyResult(
    result: FrameResult, indexOf: (lane: number, gateId: string) => number, at: number, gates: Gate[], clock: Clock,
  ): void {
    const passes = new Map<string, GatePass>();
    for (const p of result.events) passes.set(laneGateKey(p.lane, p.gateId), p);
    const byIndex = new Map(result.frames.map((f) => [f.gate, f]));
    const enabledLanes = new Set(this.state.config.lanes.filter((l) => l.enabled).map((l) => l.lane));
    const track = this.state.judgingTrack;
    // A gate's merged settings, once a frame, for the near misses of every lane.
    const sims = new Map(gates.map((g) => [g, effectiveSim(g, track.sim)]));
    for (const v of this.state.viewports) {
      if (!enabledLanes.has(v.lane)) continue;
      for (const gate of gates) {
        const index = indexOf(v.lane, gate.id);
        const record = index >= 0 ? byIndex.get(index) : undefined;
        if (!record) continue;
        const key = laneGateKey(v.lane, gate.id);
        const d = toSimDiagnostics(record);
        this.liveDiagnostics.set(key, d);
        this.diag.noteFrame(v.lane, gate, d, at);
        let stat = this.liveGateStats.get(key);
        if (!stat) this.liveGateStats.set(key, (stat = newLiveGateStat()));
        noteGateFrame(stat, d);
        const pass = passes.get(key);
        if (!pass) {
          this.noteMissPeak(v.lane, gate, d, at, sims.get(gate) ?? effectiveSim(gate, track.sim));
          continue;
        }
        const event = toGateEvent(pass, this.video.kind, clock);
        if (!this.order.accept(event)) {
          stat.rejected += 1;
          continue;
        }
        stat.hits += 1;
        this.events.push(event);
        this.passes.fire(event);
        this.gateCount += 1;
        this.order.light(event);
      }
    }
  }

  private noteCost(start: number, gap: number, meta: FrameMeta, workCost?: number): void {
    const cost = workCost ?? this.now() - start;
    this.costAvg = this.costAvg === 0 ? cost : 0.88 * this.costAvg + 0.12 * cost;
    this.frameStats.noteFrame(gap, meta.dropped, cost);
    this.notePerf(meta.at);
  }

  notePerf(t: number): void {
    this.diag.notePerf(t, () => ({
      fps: this.source.currentFps, dropped: this.droppedInRun, processed: this.source.processedFrames,
      costMs: this.costAvg, frameStats: this.frameStats.snapshot(), lanes: this.state.viewports.length,
    }));
  }

  // Worker judging -------------------------------------------------------------------

  // True while a worker judges live frames: real-time frames (step mode
  // judges here, waiting for each frame as it goes).
  get workerJudges(): boolean {
    const j = this.workerLive.judging;
    return j !== null && !j.failed && !this.video.steppedFile;
  }

  startWorker(core: JudgeCore): void {
    if (this.workerStart || !this.workerWanted) return;
    if (!workerJudgingPossible()) {
      // Said to a page's console; node (the unit tests) has no page to say it to.
      if (!inThreadNoted && typeof document !== 'undefined') console.info(IN_THREAD_NOTE);
      inThreadNoted = true;
      this.workerStart = Promise.resolve();
      return;
    }
    this.workerStart = WorkerJudging.start(core.compiled, {
      result: (r) => this.applyWorkerResult(r),
      session: (epoch, info, error) => this.workerLive.built(epoch, info, error),
      size: (epoch, width, height) => this.workerSize(epoch, width, height),
      error: (epoch, message, lost) => this.workerFault(epoch, message, lost),
    }).then((judging) => {
      this.workerLive.judging = judging;
      if (!judging) return;
      const track = this.video.kind === 'camera' ? this.source.mediaStream?.getVideoTracks()[0] : undefined;
      if (track) void judging.attachStream(track);
      if (this.state.isListening) this.prepareSoon();
    });
  }

  // Settles once the worker has started or was found not to (at once when
  // none is wanted).
  whenWorkerSettled(): Promise<void> {
    return this.workerStart ?? Promise.resolve();
  }

  // What the judging worker's engine offers, once it has started.
  get workerCaps(): WorkerCaps | null {
    return this.workerLive.judging?.caps ?? null;
  }

  attachStream(stream: MediaStream): void {
    const track = stream.getVideoTracks()[0];
    if (track) void this.workerLive.judging?.attachStream(track);
  }

  detachStream(): void {
    this.workerLive.judging?.detachStream();
  }

  // The frame source offers each real-time frame: taken (and handed over
  // without a copy) while the worker judges a live run.
  offerToWorker(source: HTMLVideoElement | VideoFrame, meta: FrameMeta): boolean {
    const judging = this.workerLive.judging;
    if (!judging || !this.workerJudges) return false;
    const judged = this.listening && !this.tests?.running && this.judgingGates.length > 0;
    // The first frame of a source, and one of a new size, are read here: the
    // borders and the viewports come from them.
    if (!judged || !this.lastFrame || meta.width !== this.frameW || meta.height !== this.frameH) {
      judging.arm(-1);
      return false;
    }
    if (this.lastClock !== 'page') {
      if (this.lastClock !== null) this.resetDetectors();
      this.lastClock = 'page';
    }
    const request = this.liveRequest();
    if (!request) return false;
    if (!this.workerLive.ensure(request)) {
      judging.arm(-1);
      return true;
    }
    if (judging.readsStream) {
      judging.arm(this.workerLive.epoch);
      return true;
    }
    return judging.sendElementFrame(source, meta, this.workerLive.epoch, this.source.colourTags ?? null);
  }

  private applyWorkerResult(r: WorkerResult): void {
    const start = this.now();
    if (!this.workerLive.isCurrent(r.epoch) || this.tests?.running || !this.listening) return;
    const gates = this.judgingGates;
    if (gates.length === 0) return;
    const meta = r.meta;
    this.droppedInRun += meta.dropped;
    const gap = this.lastPageAt > 0 ? meta.at - this.lastJudgeAt : 0;
    this.lastJudgeAt = meta.at;
    this.lastPageAt = start;
    this.frameStats.setNominalFps(1 / this.source.frameDuration);
    this.diag.ensure();
    this.applyResult(r.result, (lane, id) => this.workerLive.indexOf(lane, id), meta.at, gates, 'page');
    this.noteCost(start, gap, meta, r.costMs);
    for (const [ring, ms] of [[this.resultCosts, this.now() - start], [this.workerReads, r.readMs], [this.workerPushes, r.pushMs]] as const) {
      ring.push(ms);
      if (ring.length > RESULT_COSTS_KEPT) ring.shift();
    }
  }

  private workerSize(epoch: number, width: number, height: number): void {
    if (epoch !== this.workerLive.epoch || (width === this.frameW && height === this.frameH)) return;
    this.state.setFrameSize(width, height);
  }

  private workerFault(epoch: number, message: string, lost: boolean): void {
    if (epoch !== this.workerLive.epoch) return;
    if (!this.workerError) console.warn('[判定] 判定线程出错：', message);
    this.workerError = message;
    if (lost) this.workerLive.lost();
  }

  // Read as the frame path reads the controller.
  private get listening(): boolean {
    return this.state.isListening;
  }
  private get lastFrame(): RgbaFrame | null {
    return this.state.lastFrame;
  }
  private get frameW(): number {
    return this.state.frameW;
  }
  private get frameH(): number {
    return this.state.frameH;
  }
  private get judgingGates(): Gate[] {
    return this.state.judgingGates;
  }

  // Gate order and lights --------------------------------------------------------------

  private noteMissPeak(lane: number, gate: Gate, d: SimDiagnostics, at: number, sim: TrackSim): void {
    const peak = missPeakOf(lane, gate, sim, d, at);
    if (!peak) return;
    const key = laneGateKey(lane, gate.id);
    const kept = this.missPeaks.get(key);
    if (!kept || peak.gap < kept.gap) this.missPeaks.set(key, peak);
  }

  // Read by the page ------------------------------------------------------------------

  liveDiagnosticsOf(lane: number, gateId: string): SimDiagnostics | null {
    return this.liveDiagnostics.get(laneGateKey(lane, gateId)) ?? null;
  }

  laneGateStat(lane: number, gateId: string): LiveGateStat | null {
    return this.liveGateStats.get(laneGateKey(lane, gateId)) ?? null;
  }

  runMissPeaks(): MissPeak[] {
    return [...this.missPeaks.values()].sort((a, b) => a.gap - b.gap);
  }

  dispose(): void {
    this.live.dispose();
    this.workerLive.close();
    this.workerLive.judging?.terminate();
    this.workerLive.judging = null;
    this.queue.dispose();
    this.passes.dispose();
    this.order.dispose();
  }
}
