// The page's judging controller: the edited and the committed track, the
// current video source and the live judging of every frame it delivers.
// Owns the live session, the lane lights, the diagnostics and the run
// statistics; the panels read it between frames and never reach below it.
import type { AppConfig, DeviceConfig, TrackSnapshot } from '../common/deviceConfig.ts';
import { appConfigFromDevice, defaultAppConfig, snapshotTrack } from '../common/deviceConfig.ts';
import { FrameTimingStats } from '../common/frameTiming.ts';
import type { FrameTimingSnapshot } from '../common/frameTiming.ts';
import { checkGateOrder, newOrderProgress } from '../common/gateOrder.ts';
import type { OrderProgress } from '../common/gateOrder.ts';
import type { JudgeJobSpec } from '../common/judgeJob.ts';
import type { RgbaFrame } from '../common/signature.ts';
import { GateEventRing } from '../results/eventExport.ts';
import { DebugLogWriter, PERF_INTERVAL_MS, diagParamsOf, diagStartInfo } from '../results/debugLog.ts';
import type { DiagParams } from '../results/debugLog.ts';
import { appendDebugLog, newDebugLogFileName } from '../bridge/judgeLogs.ts';
import { effectiveSim } from '../common/track.ts';
import type { Gate, Roi, TemplateSet, TrackSim } from '../common/track.ts';
import { aspectCropInRoi, aspectFitRect, detectFrameBorders, laneViewports } from '../common/viewports.ts';
import type { LaneViewport, ViewportMode } from '../common/viewports.ts';
import { loadJudgeCore } from '../judge/judgeCore.ts';
import { fetchJudgeCore } from '../bridge/judgeCoreFile.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';
import type { GatePass } from '../judge/coreJson.ts';
import { openCaptureStream } from '../media/capture.ts';
import { FrameSource } from '../media/frameSource.ts';
import type { AdvanceMode, FrameMeta } from '../media/frameSource.ts';
import type { DecodeInput } from '../media/decodedFrames.ts';
import { LiveSession, liveSessionKey } from './liveSession.ts';
import { WorkerLive } from './workerLive.ts';
import { IN_THREAD_NOTE, WorkerJudging, workerJudgingPossible } from '../worker/workerJudging.ts';
import { CorePixels } from '../worker/corePixels.ts';
import type { WorkerResult } from '../worker/workerJudging.ts';
import type { WorkerCaps } from '../worker/judgeMessages.ts';
import type { FrameResult } from '../judge/coreJson.ts';
import type { LiveRequest } from './liveSession.ts';
import { missPeakOf, newLiveGateStat, noteGateFrame, toGateEvent, toSimDiagnostics } from '../results/gateEvents.ts';
import type { GateEvent, LiveGateStat, MissPeak, SimDiagnostics, SourceKind } from '../results/gateEvents.ts';

export const ADVANCE_MODE_KEY = 'kelmora_advance_mode';
export const REMUX_ONLY_EXTENSIONS: readonly string[] = ['ts', 'm2ts', 'mts', 'mkv', 'avi', 'flv', 'wmv', 'mpg'];
export const remuxOnlyMessage = (ext: string): string =>
  `浏览器模式无法解码 .${ext} 容器：请用桌面版程序打开，它会自动转换成 MP4`;
export const cannotPlayMessage = (label: string, message: string): string => `无法播放「${label}」：${message}`;
const OPEN_WAIT_MS = 15000;
const MAX_ORDER_REJECTS = 200;

export interface OrderReject {
  lane: number;
  gateId: string;
  gateLabel: string;
  at: number;
  reason: string;
}

export interface ControllerStats {
  running: boolean;
  sourceLabel: string;
  width: number;
  height: number;
  fps: number;
  dropped: number;
  droppedTotal: number;
  processed: number;
  costMs: number;
  gateCount: number;
  error: string;
}

export interface ControllerOptions {
  source?: FrameSource;
  loadCore?: () => Promise<JudgeCore>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  now?: () => number;
  // Where debug log batches go: the desktop's log command, or the console.
  debugWrite?: (file: string, text: string) => Promise<unknown>;
  debugFileName?: () => string;
  // Judge in a worker where the platform allows it (the default).
  judgeInWorker?: boolean;
}

const RESULT_COSTS_KEPT = 4096;
let inThreadNoted = false;

// What a running test needs of the controller: it takes the frames before
// live judging does, and its diagnostics stand in for live ones.
export interface FrameTest {
  readonly running: boolean;
  handleFrame(frame: RgbaFrame, meta: FrameMeta): boolean;
  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null;
  // The last judged gate's diagnostics of the running test.
  readonly testDiag: SimDiagnostics | null;
  stop(): void;
}

type Clock = 'page' | 'media';

const pageStorage = (): Pick<Storage, 'getItem' | 'setItem'> | null => {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
};

const laneGateKey = (lane: number, gateId: string): string => `${lane}|${gateId}`;
const rectOrNone = (r: Roi | null): string => (r ? `${r.x},${r.y},${r.w},${r.h}` : 'none');

// Stable numbers for template objects, so a snapshot's key changes exactly
// when its templates do.
const objectIds = new WeakMap<object, number>();
let nextObjectId = 1;
function objectId(o: object): number {
  let id = objectIds.get(o);
  if (id === undefined) {
    id = nextObjectId++;
    objectIds.set(o, id);
  }
  return id;
}

// What a snapshot judges, as text: two snapshots judge alike exactly when
// their texts are equal.
export function judgedTrackText(t: TrackSnapshot): string {
  return JSON.stringify([
    t.sim, t.aspect, t.dualAspect, t.gateOrder, t.timingGatePriority, rectOrNone(t.roi),
    t.gates.map((g) => [
      g.id, g.label, g.kind, g.enabled, g.sim, g.discriminator ? objectId(g.discriminator) : 0,
      g.signatures.before.map(objectId), g.signatures.cross.map(objectId), g.signatures.after.map(objectId),
    ]),
  ]);
}

export interface EndedRunStats {
  missPeaks: MissPeak[];
  frameStats: FrameTimingSnapshot;
}

export class AppController {
  readonly source: FrameSource;
  config: AppConfig = defaultAppConfig();
  active: TrackSnapshot;
  trackRoi: Roi | null = null;
  draftTrack: TrackSnapshot | null = null;
  onListeningChange: (on: boolean) => void = () => {};

  private readonly loadCore: () => Promise<JudgeCore>;
  private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  private readonly now: () => number;
  private readonly debugWrite: (file: string, text: string) => Promise<unknown>;
  private readonly debugFileName: () => string;
  diag: DebugLogWriter | null = null;
  diagParams = new Map<string, DiagParams>();
  private diagTrackOf: () => TrackSnapshot = () => this.judgingTrack;
  private diagPerfAt = 0;
  tests: FrameTest | null = null;
  private wasmCore: JudgeCore | null = null;
  private judgeCorePromise: Promise<JudgeCore | null> | null = null;
  wasmError = '';
  private readonly live: LiveSession;
  // Live judging in a worker, once it has started; else in this thread.
  private readonly workerLive = new WorkerLive();
  private workerWanted: boolean;
  private workerStart: Promise<void> | null = null;
  private workerError = '';
  // Milliseconds this thread spent on each worker result, and the worker's
  // pixel read and push of each, the last few thousand.
  readonly resultCosts: number[] = [];
  readonly workerReads: number[] = [];
  readonly workerPushes: number[] = [];
  // Raised only when what is judged changes (a new committed snapshot, or an
  // edited draft during a race test); settings that judge nothing leave it.
  judgeRevision = 0;
  // Raised at every synchronisation: what a test judges is the edited track.
  editRevision = 0;
  private judgedText = '';

  private endedRun: EndedRunStats = { missPeaks: [], frameStats: new FrameTimingStats().snapshot() };
  private listening = false;
  private draftJudging = false;
  viewports: LaneViewport[] = laneViewports(1920, 1080);
  frameW = 0;
  frameH = 0;
  lastFrame: RgbaFrame | null = null;
  sourceContent: Roi | null = null;

  private liveDiagnostics = new Map<string, SimDiagnostics>();
  private liveGateStats = new Map<string, LiveGateStat>();
  private missPeaks = new Map<string, MissPeak>();
  private gateLights = new Map<number, Set<string>>();
  private gateProgress = new Map<number, OrderProgress>();
  private sequenceKey = '';
  orderRejects = 0;
  private orderRejectItems: OrderReject[] = [];
  private pendingEvents: GateEvent[] = [];
  // The accepted passes of the session, for the events page and its exports.
  readonly events = new GateEventRing<GateEvent>();
  gateCount = 0;
  costAvg = 0;
  private droppedInRun = 0;
  readonly frameStats = new FrameTimingStats();
  private lastJudgeAt = 0;
  private lastClock: Clock | null = null;
  private lastPageAt = 0;

  kind: SourceKind = 'camera';
  singleSource = false;
  sourceLabel = '无信号';
  sourcePath: string | null = null;
  sourceName = '';
  sourceCacheId: string | null = null;
  activeVideoUrl = '';
  // The open file's bytes for a demuxer (none for a stream or a plain address).
  activeDecodeInput: DecodeInput | null = null;
  private objectUrl = '';
  statsError = '';

  constructor(options: ControllerOptions = {}) {
    this.source = options.source ?? new FrameSource();
    this.loadCore = options.loadCore ?? (() => loadJudgeCore(fetchJudgeCore));
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.now = options.now ?? (() => performance.now());
    this.debugWrite = options.debugWrite ?? appendDebugLog;
    this.debugFileName = options.debugFileName ?? newDebugLogFileName;
    this.live = new LiveSession(() => this.wasmCore);
    this.live.onReplaced = () => this.liveDiagnostics.clear();
    this.workerLive.onReplaced = () => this.liveDiagnostics.clear();
    this.workerWanted = options.judgeInWorker ?? true;
    // Fakes of the frame source in tests may offer frames to nobody.
    this.source.takeFrames?.((source, meta) => this.offerToWorker(source, meta));
    this.active = snapshotTrack(this.config, null);
    this.source.onFrame((frame, meta) => this.handleFrame(frame, meta));
  }

  init(device?: DeviceConfig): void {
    if (device) this.config = appConfigFromDevice(device);
    this.active = snapshotTrack(this.config, null);
    this.synchronise();
  }

  // Track ---------------------------------------------------------------------

  // Called after every change of the working record, so whoever owns the
  // device configuration file can schedule its write.
  onConfigChanged: (() => void) | null = null;

  updateConfig(mutator: (config: AppConfig) => void): void {
    mutator(this.config);
    this.synchronise();
    if (!this.diagEnabled) this.finishDiag();
    this.onConfigChanged?.();
  }

  commitTrack(): void {
    this.active = snapshotTrack(this.config, this.trackRoi);
    this.synchronise();
  }

  get committedTrack(): TrackSnapshot {
    return this.active;
  }

  get enabledGates(): Gate[] {
    return this.config.gates.filter((g) => g.enabled);
  }

  get judgingTrack(): TrackSnapshot {
    return this.draftJudging && this.draftTrack ? this.draftTrack : this.active;
  }

  get judgingGates(): Gate[] {
    return this.judgingTrack.gates.filter((g) => g.enabled);
  }

  syncDetectors(): void {
    this.synchronise();
  }

  // The templates a race test judges a gate with: its sample pool's when it
  // has one (set by the track keeping), else its stored ones.
  templatesOf: ((gate: Gate) => TemplateSet) | null = null;

  private draftSnapshot(): TrackSnapshot {
    const snapshot = snapshotTrack(this.config, null);
    const pick = this.templatesOf;
    return { ...snapshot, roi: null, gates: pick ? snapshot.gates.map((g) => ({ ...g, signatures: pick(g) })) : snapshot.gates };
  }

  private synchronise(): void {
    this.editRevision += 1;
    if (this.listening && this.draftJudging) this.draftTrack = this.draftSnapshot();
    const order = [this.judgingTrack.gateOrder, ...this.judgingGates.map((g) => g.id)].join('|');
    if (order !== this.sequenceKey) {
      this.sequenceKey = order;
      this.gateProgress.clear();
      this.orderRejects = 0;
    }
    const judged = `${this.draftJudging ? 'draft' : 'active'}|${judgedTrackText(this.judgingTrack)}`;
    if (judged !== this.judgedText) {
      this.judgedText = judged;
      this.judgeRevision += 1;
    }
    this.refreshDiagParams();
    void this.ensureCore();
    this.refreshViewports();
    if (this.listening) this.prepareSoon();
  }

  // Debug log ---------------------------------------------------------------------

  get diagEnabled(): boolean {
    return this.config.diagLog === true;
  }

  refreshDiagParams(): void {
    const track = this.diagTrackOf();
    this.diagParams = diagParamsOf(track.gates, track.sim);
  }

  // Opens the log on the first judged frame of a run; `trackOf` names what
  // is judged (a test judges the edited track with its chosen templates).
  ensureDiag(trackOf: () => TrackSnapshot = () => this.judgingTrack): DebugLogWriter | null {
    if (!this.diagEnabled) return null;
    if (this.diag) return this.diag;
    this.diagTrackOf = trackOf;
    this.refreshDiagParams();
    const track = trackOf();
    const info = diagStartInfo({
      at: new Date(), source: this.sourceLabel || this.kind, track: track.name, lanes: this.viewports.map((v) => v.lane),
      aspect: track.aspect, dualAspect: track.dualAspect, gateOrder: track.gateOrder,
      gates: track.gates.filter((g) => g.enabled), sim: track.sim, params: this.diagParams,
    });
    this.diag = new DebugLogWriter(info, { fileName: this.debugFileName(), write: this.debugWrite, now: this.now });
    return this.diag;
  }

  finishDiag(): Promise<unknown> {
    const writer = this.diag;
    this.diag = null;
    this.diagPerfAt = 0;
    this.diagTrackOf = () => this.judgingTrack;
    return writer ? writer.finish(this.frameStatsSnapshot, new Date()) : Promise.resolve();
  }

  noteDiagFrame(lane: number, gate: Gate, d: SimDiagnostics, t: number): void {
    const params = this.diag ? this.diagParams.get(gate.id) : undefined;
    if (!params || !this.diag) return;
    this.diag.frame({
      t, lane, gateId: gate.id, gateLabel: gate.label, params, scores: d.scores, lead: d.lead, phase: d.phase, ok: d.ok,
      noSignal: d.noSignal,
    });
  }

  noteDiagPerf(t: number): void {
    if (!this.diag || (this.diagPerfAt !== 0 && t - this.diagPerfAt < PERF_INTERVAL_MS)) return;
    this.diagPerfAt = t;
    const f = this.frameStatsSnapshot;
    this.diag.perf({
      fps: this.source.currentFps, dropped: this.droppedInRun, processed: this.source.processedFrames,
      costMs: this.costAvg, gapMaxMs: f.gapMaxMs, gapP95Ms: f.gapP95Ms, overrunFrames: f.overrunFrames,
      lanes: this.viewports.length,
    });
  }

  // Judge core ------------------------------------------------------------------

  // The core when loaded; otherwise a load is started (once) and null.
  loadedCore(): JudgeCore | null {
    if (!this.wasmCore) void this.ensureCore();
    return this.wasmCore;
  }

  // A failed load is not tried again for the life of the page: judging then
  // finds no core and does nothing, with one message in the console.
  ensureCore(): Promise<JudgeCore | null> {
    if (this.wasmCore) return Promise.resolve(this.wasmCore);
    if (this.wasmError && !this.judgeCorePromise) return Promise.resolve(null);
    if (!this.judgeCorePromise) {
      this.judgeCorePromise = this.loadCore().then(
        (core) => {
          this.wasmCore = core;
          this.wasmError = '';
          // Frames read on this thread come from their planes through the core too.
          this.source.readPlanes?.(new CorePixels(core));
          this.startWorker(core);
          return core;
        },
        (e: unknown) => {
          this.wasmError = e instanceof Error ? e.message : String(e);
          this.judgeCorePromise = null;
          console.warn(`[判定] 加载 wasm 判定核心失败：${this.wasmError}`);
          return null;
        },
      );
    }
    return this.judgeCorePromise;
  }

  // Viewports and regions --------------------------------------------------------

  get viewportMode(): ViewportMode {
    return this.config.laneCount === 1 ? 'single' : 'grid';
  }

  get laneCount(): number {
    return this.config.laneCount === 1 ? 1 : 4;
  }

  refreshViewports(): void {
    this.viewports = laneViewports(this.frameW || 1920, this.frameH || 1080, this.viewportMode);
  }

  frameRoiFor(frame: RgbaFrame, aspect: string): Roi {
    if (!this.sourceContent) this.sourceContent = detectFrameBorders(frame);
    return aspectCropInRoi(frame.width, frame.height, this.sourceContent, aspect);
  }

  roiFor(aspect: string, saved: Roi | null): Roi {
    if (saved) return saved;
    if (this.viewportMode === 'single' && this.kind === 'file' && this.lastFrame) return this.frameRoiFor(this.lastFrame, aspect);
    return aspectFitRect(this.frameW || 1920, this.frameH || 1080, aspect);
  }

  private otherAspect(aspect: string): string {
    return aspect === '16:9' ? '4:3' : '16:9';
  }

  get roi(): Roi {
    return this.roiFor(this.config.aspect, this.trackRoi);
  }
  get altRoi(): Roi | null {
    return this.config.dualAspect ? this.roiFor(this.otherAspect(this.config.aspect), this.trackRoi) : null;
  }
  get activeRoi(): Roi {
    return this.roiFor(this.active.aspect, this.active.roi);
  }
  get activeAltRoi(): Roi | null {
    return this.active.dualAspect ? this.roiFor(this.otherAspect(this.active.aspect), this.active.roi) : null;
  }

  captureRoiOf(frame: RgbaFrame): Roi {
    if (this.viewportMode === 'single') return this.trackRoi ?? this.frameRoiFor(frame, this.config.aspect);
    return this.roi;
  }

  get sourceRoi(): Roi {
    return this.lastFrame ? this.captureRoiOf(this.lastFrame) : this.roi;
  }

  get sourceAltRoi(): Roi | null {
    if (!this.config.dualAspect) return null;
    const other = this.otherAspect(this.config.aspect);
    if (!this.lastFrame) return this.altRoi;
    if (this.viewportMode === 'single' && !this.trackRoi) return this.frameRoiFor(this.lastFrame, other);
    return this.roiFor(other, this.trackRoi);
  }

  get judgingRoi(): Roi {
    return this.draftJudging || !this.listening ? this.sourceRoi : this.activeRoi;
  }
  get judgeAltRoi(): Roi | null {
    return this.draftJudging || !this.listening ? this.sourceAltRoi : this.activeAltRoi;
  }

  get laneViewports(): readonly LaneViewport[] {
    return this.viewports;
  }

  // Listening --------------------------------------------------------------------

  get isListening(): boolean {
    return this.listening;
  }
  get isRacing(): boolean {
    return this.listening && !this.draftJudging;
  }
  get isRaceTest(): boolean {
    return this.listening && this.draftJudging;
  }

  setListening(on: boolean, raceTest = false): boolean {
    const draft = on && raceTest;
    if (on === this.listening && draft === this.draftJudging) return this.listening;
    const draftChanged = draft !== this.draftJudging;
    // The judge log of the run that ends reads its statistics after the
    // resets below, so they are kept first.
    if (!on) this.endedRun = { missPeaks: this.runMissPeaks(), frameStats: this.frameStatsSnapshot };
    this.listening = on;
    this.draftJudging = draft;
    if (on) this.clearRunStats();
    this.draftTrack = null;
    this.synchronise();
    if (draftChanged) {
      this.resetDetectors();
      this.gateProgress.clear();
      this.orderRejects = 0;
    }
    if (!on) this.resetDetectors();
    if (!on) void this.finishDiag();
    if (on) this.prepareSoon();
    this.onListeningChange(on);
    return this.listening;
  }

  // Builds the live session for the frames to come, off the frame path.
  // Before the first frame the size is a guess: the first frame builds it.
  private prepareSoon(): void {
    const request = (): LiveRequest | null => (this.listening && this.frameW > 0 ? this.liveRequest() : null);
    if (this.workerJudges) this.workerLive.prepare(request);
    else this.live.prepare(request);
  }

  async prepareLiveSession(): Promise<void> {
    await this.ensureCore();
    if (this.listening) {
      const r = this.liveRequest();
      if (r && this.workerJudges) this.workerLive.ensure(r);
      else if (r) this.live.current(r);
    }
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
    this.gateLights.clear();
    this.gateProgress.clear();
    this.orderRejects = 0;
    this.orderRejectItems = [];
  }

  private clearRunStats(): void {
    this.liveGateStats.clear();
    this.missPeaks.clear();
    this.droppedInRun = 0;
    this.frameStats.reset();
    this.lastJudgeAt = 0;
    this.lastPageAt = 0;
  }

  // Live session ------------------------------------------------------------------

  private liveKey(): string {
    const lanes = this.config.lanes.map((l) => l.lane).join(',');
    return `${liveSessionKey({
      revision: this.judgeRevision, frameW: this.frameW, frameH: this.frameH, roi: this.judgingRoi,
      altRoi: this.judgeAltRoi, viewports: this.viewports,
    })}|lanes ${lanes}`;
  }

  private liveRequest(): LiveRequest | null {
    if (!this.wasmCore) return null;
    return { key: this.liveKey(), job: () => this.buildLiveJob(), frameW: this.frameW, frameH: this.frameH };
  }

  buildLiveJob(): JudgeJobSpec | null {
    const track = this.judgingTrack;
    const listed = new Set(this.config.lanes.map((l) => l.lane));
    const gates = track.gates.filter((g) => g.enabled);
    const jobGates: JudgeJobSpec['gates'][number][] = [];
    for (const v of this.viewports) {
      if (!listed.has(v.lane)) continue;
      for (const gate of gates) jobGates.push({ lane: v.lane, viewport: v.viewport, gate, params: effectiveSim(gate, track.sim) });
    }
    if (jobGates.length === 0) return null;
    return { roi: this.judgingRoi, altRoi: this.judgeAltRoi, viewports: this.viewports, gates: jobGates };
  }

  get liveSessionBuilds(): number {
    return this.live.builds + this.workerLive.builds;
  }

  get sessionError(): string {
    return this.workerJudges ? this.workerLive.error : this.live.error;
  }

  // Frame path ---------------------------------------------------------------------

  handleFrame(frame: RgbaFrame, meta: FrameMeta): void {
    const start = this.now();
    this.lastFrame = frame;
    this.droppedInRun += meta.dropped;
    // A stepped file runs on its media times, everything else on the page
    // clock; a session fed one and then the other would see time jump.
    const clock: Clock = this.kind === 'file' && this.source.advance === 'step' ? 'media' : 'page';
    if (this.lastClock !== null && clock !== this.lastClock && this.listening) this.resetDetectors();
    this.lastClock = clock;
    // Frame gaps are measured on the page clock whatever the frame times are.
    const gap = this.lastPageAt > 0 ? (clock === 'page' ? meta.at - this.lastJudgeAt : start - this.lastPageAt) : 0;
    this.lastJudgeAt = meta.at;
    this.lastPageAt = start;
    this.frameStats.setNominalFps(1 / this.source.frameDuration);
    if (frame.width !== this.frameW || frame.height !== this.frameH) {
      this.frameW = frame.width;
      this.frameH = frame.height;
      this.refreshViewports();
    }
    // A running test takes the frame alone: judging it live as well would
    // count the same picture twice and slow both.
    if (this.tests?.running && this.tests.handleFrame(frame, meta)) {
      this.noteCost(start, gap, meta);
      return;
    }
    const gates = this.judgingGates;
    if (gates.length === 0 || !this.listening) return;
    this.ensureDiag();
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
    const enabledLanes = new Set(this.config.lanes.filter((l) => l.enabled).map((l) => l.lane));
    const track = this.judgingTrack;
    // A gate's merged settings, once a frame, for the near misses of every lane.
    const sims = new Map(gates.map((g) => [g, effectiveSim(g, track.sim)]));
    for (const v of this.viewports) {
      if (!enabledLanes.has(v.lane)) continue;
      for (const gate of gates) {
        const index = indexOf(v.lane, gate.id);
        const record = index >= 0 ? byIndex.get(index) : undefined;
        if (!record) continue;
        const key = laneGateKey(v.lane, gate.id);
        const d = toSimDiagnostics(record);
        this.liveDiagnostics.set(key, d);
        this.noteDiagFrame(v.lane, gate, d, at);
        let stat = this.liveGateStats.get(key);
        if (!stat) this.liveGateStats.set(key, (stat = newLiveGateStat()));
        noteGateFrame(stat, d);
        const pass = passes.get(key);
        if (!pass) {
          this.noteMissPeak(v.lane, gate, d, at, sims.get(gate) ?? effectiveSim(gate, track.sim));
          continue;
        }
        const event = toGateEvent(pass, this.kind, clock);
        if (!this.acceptGateHit(event)) {
          stat.rejected += 1;
          continue;
        }
        stat.hits += 1;
        this.events.push(event);
        this.pendingEvents.push(event);
        this.gateCount += 1;
        this.markGateHit(event);
      }
    }
  }

  private noteCost(start: number, gap: number, meta: FrameMeta, workCost?: number): void {
    const cost = workCost ?? this.now() - start;
    this.costAvg = this.costAvg === 0 ? cost : 0.88 * this.costAvg + 0.12 * cost;
    this.frameStats.noteFrame(gap, meta.dropped, cost);
    this.noteDiagPerf(meta.at);
  }

  // Worker judging -------------------------------------------------------------------

  // True while a worker judges live frames: real-time frames (step mode
  // judges here, waiting for each frame as it goes).
  private get workerJudges(): boolean {
    const j = this.workerLive.judging;
    return j !== null && !j.failed && !(this.kind === 'file' && this.source.advance === 'step');
  }

  private startWorker(core: JudgeCore): void {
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
      const track = this.kind === 'camera' ? this.source.mediaStream?.getVideoTracks()[0] : undefined;
      if (track) void judging.attachStream(track);
      if (this.listening) this.prepareSoon();
    });
  }

  // Settles once the worker has started or was found not to (at once when
  // none is wanted).
  whenWorkerSettled(): Promise<void> {
    return this.workerStart ?? Promise.resolve();
  }

  get judgesInWorker(): boolean {
    return this.workerJudges;
  }

  // What the judging worker's engine offers, once it has started.
  get workerCaps(): WorkerCaps | null {
    return this.workerLive.judging?.caps ?? null;
  }

  // The frame source offers each real-time frame: taken (and handed over
  // without a copy) while the worker judges a live run.
  private offerToWorker(source: HTMLVideoElement | VideoFrame, meta: FrameMeta): boolean {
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
    this.ensureDiag();
    this.applyResult(r.result, (lane, id) => this.workerLive.indexOf(lane, id), meta.at, gates, 'page');
    this.noteCost(start, gap, meta, r.costMs);
    for (const [ring, ms] of [[this.resultCosts, this.now() - start], [this.workerReads, r.readMs], [this.workerPushes, r.pushMs]] as const) {
      ring.push(ms);
      if (ring.length > RESULT_COSTS_KEPT) ring.shift();
    }
  }

  private workerSize(epoch: number, width: number, height: number): void {
    if (epoch !== this.workerLive.epoch || (width === this.frameW && height === this.frameH)) return;
    this.frameW = width;
    this.frameH = height;
    this.refreshViewports();
  }

  private workerFault(epoch: number, message: string, lost: boolean): void {
    if (epoch !== this.workerLive.epoch) return;
    if (!this.workerError) console.warn('[判定] 判定线程出错：', message);
    this.workerError = message;
    if (lost) this.workerLive.lost();
  }

  private noteMissPeak(lane: number, gate: Gate, d: SimDiagnostics, at: number, sim: TrackSim): void {
    const peak = missPeakOf(lane, gate, sim, d, at);
    if (!peak) return;
    const key = laneGateKey(lane, gate.id);
    const kept = this.missPeaks.get(key);
    if (!kept || peak.gap < kept.gap) this.missPeaks.set(key, peak);
  }

  private markGateHit(event: GateEvent): void {
    let lit = this.gateLights.get(event.lane);
    if (!lit) this.gateLights.set(event.lane, (lit = new Set()));
    if (event.gateKind === 'start' || event.gateKind === 'both') lit.clear();
    lit.add(event.gateId);
  }

  acceptGateHit(
    event: Pick<GateEvent, 'lane' | 'gateId' | 'gateLabel' | 'at'> & Partial<Pick<GateEvent, 'detectedAt' | 'scores' | 'r2'>>,
  ): boolean {
    const gates = this.judgingGates;
    if (!gates.some((g) => g.id === event.gateId)) return false;
    const progress = this.gateProgress.get(event.lane) ?? newOrderProgress();
    const track = this.judgingTrack;
    const verdict = checkGateOrder(track.gateOrder, gates, progress, { id: event.gateId }, track.timingGatePriority);
    if (verdict.accepted) {
      this.gateProgress.set(event.lane, verdict.progress);
      return true;
    }
    const reason = verdict.reason || '顺序不符';
    if (this.orderRejects === 0) console.warn(`[过门顺序] ${event.lane} 号道：${reason}`);
    this.orderRejects += 1;
    this.orderRejectItems.push({ lane: event.lane, gateId: event.gateId, gateLabel: event.gateLabel, at: event.at, reason });
    if (this.orderRejectItems.length > MAX_ORDER_REJECTS) this.orderRejectItems.shift();
    if (this.diag) {
      const next = progress.next >= 0 && progress.next < gates.length ? gates[progress.next] : gates[0];
      this.diag.reject({
        detectedAt: event.detectedAt ?? event.at, lane: event.lane, gateId: event.gateId, gateLabel: event.gateLabel,
        expected: next?.label ?? '未知门', reason, scores: event.scores ?? { before: -1, cross: -1, after: -1 },
        lead: event.r2 ?? -1, phase: 'cooldown',
      });
    }
    return false;
  }

  // Read by the page ------------------------------------------------------------------

  takeEvents(): GateEvent[] {
    const out = this.pendingEvents;
    this.pendingEvents = [];
    return out;
  }

  takeOrderRejects(): OrderReject[] {
    const out = this.orderRejectItems;
    this.orderRejectItems = [];
    return out;
  }

  // A running test's last diagnostics (shown instead of live ones), or null.
  get testDiagnostics(): SimDiagnostics | null {
    return this.tests?.running ? this.tests.testDiag : null;
  }

  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null {
    if (this.tests?.running) return this.tests.diagnosticsOf(lane, gateId);
    return this.liveDiagnostics.get(laneGateKey(lane, gateId)) ?? null;
  }

  laneGateStat(lane: number, gateId: string): LiveGateStat | null {
    return this.liveGateStats.get(laneGateKey(lane, gateId)) ?? null;
  }

  isGateLit(lane: number, gateId: string): boolean {
    return this.gateLights.get(lane)?.has(gateId) ?? false;
  }

  runMissPeaks(): MissPeak[] {
    return [...this.missPeaks.values()].sort((a, b) => a.gap - b.gap);
  }

  get frameStatsSnapshot(): FrameTimingSnapshot {
    return this.frameStats.snapshot();
  }

  // The miss peaks and frame timing of the run that stopped last.
  get endedRunStats(): EndedRunStats {
    return this.endedRun;
  }

  stats(): ControllerStats {
    return {
      running: this.source.isRunning,
      sourceLabel: this.sourceLabel,
      width: this.frameW,
      height: this.frameH,
      fps: this.source.currentFps,
      dropped: this.droppedInRun,
      droppedTotal: this.source.droppedFrames,
      processed: this.source.processedFrames,
      costMs: this.costAvg,
      gateCount: this.gateCount,
      error: this.statsError || this.wasmError || this.sessionError || this.workerError || this.source.readError,
    };
  }

  // Sources ----------------------------------------------------------------------------

  private forgetSource(): void {
    this.lastFrame = null;
    this.sourceContent = null;
    this.lastClock = null;
  }

  private releaseObjectUrl(): void {
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = '';
  }

  async startCamera(): Promise<void> {
    this.statsError = '';
    this.tests?.stop();
    try {
      const stream = await openCaptureStream(this.config.camera);
      this.releaseObjectUrl();
      this.kind = 'camera';
      this.singleSource = false;
      this.forgetSource();
      this.sourceLabel = '采集卡';
      this.sourceName = '采集卡';
      this.sourcePath = null;
      this.sourceCacheId = null;
      this.activeVideoUrl = '';
      this.activeDecodeInput = null;
      this.source.useStream(stream);
      const track = stream.getVideoTracks()[0];
      if (track) void this.workerLive.judging?.attachStream(track);
      this.synchronise();
      this.clearGateLights();
    } catch (e) {
      this.statsError = e instanceof Error ? e.message : String(e);
      this.sourceLabel = '采集失败';
      throw e;
    }
  }

  async openVideoUrl(
    url: string, label: string, mode: 'sample' | 'verify' = 'verify', path: string | null = null, originalName = '',
    cacheId: string | null = null, decodeFrom: DecodeInput | null = null,
  ): Promise<void> {
    this.statsError = '';
    // A test judges one source: its results must not take another's frames.
    this.tests?.stop();
    if (this.objectUrl && this.objectUrl !== url) this.releaseObjectUrl();
    this.setListening(false);
    this.forgetSource();
    this.kind = 'file';
    this.singleSource = mode === 'sample';
    this.sourceLabel = label;
    this.sourcePath = path;
    const lastPart = path ? (path.split(/[\\/]/).pop() ?? '') : '';
    this.sourceName = originalName || lastPart || label;
    this.sourceCacheId = cacheId;
    this.activeVideoUrl = url;
    this.activeDecodeInput = decodeFrom;
    this.workerLive.judging?.detachStream();
    try {
      this.source.useUrl(url, decodeFrom);
      this.source.setAdvanceMode(this.advancePreference());
      await this.untilPlayable();
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      this.statsError = message;
      throw new Error(cannotPlayMessage(label, message));
    }
    this.synchronise();
    this.clearGateLights();
  }

  async openVideoFile(file: File, mode: 'sample' | 'verify' = 'verify'): Promise<void> {
    const dot = file.name.lastIndexOf('.');
    const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : '';
    if (REMUX_ONLY_EXTENSIONS.includes(ext)) throw new Error(remuxOnlyMessage(ext));
    this.releaseObjectUrl();
    const url = URL.createObjectURL(file);
    try {
      await this.openVideoUrl(url, file.name, mode, null, file.name, null, { file });
    } catch (e) {
      URL.revokeObjectURL(url);
      throw e;
    }
    this.objectUrl = url;
  }

  private untilPlayable(): Promise<void> {
    const video = this.source.video;
    if (video.readyState >= 2) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = (error: string | null): void => {
        clearTimeout(timer);
        video.removeEventListener('loadeddata', ok);
        video.removeEventListener('error', bad);
        if (error === null) resolve();
        else reject(new Error(error));
      };
      const ok = (): void => done(null);
      const bad = (): void => done(video.error?.message || '视频无法解码');
      const timer = setTimeout(() => done('视频载入超时'), OPEN_WAIT_MS);
      video.addEventListener('loadeddata', ok);
      video.addEventListener('error', bad);
    });
  }

  stop(): void {
    this.tests?.stop();
    this.workerLive.judging?.detachStream();
    this.source.detach();
    this.releaseObjectUrl();
    this.activeVideoUrl = '';
    this.activeDecodeInput = null;
    this.forgetSource();
    this.sourceLabel = '已停止';
    this.sourcePath = null;
    this.sourceName = '';
    this.sourceCacheId = null;
    this.singleSource = false;
    this.setListening(false);
    this.resetDetectors();
  }

  private advancePreference(): AdvanceMode {
    if (this.kind !== 'file') return 'realtime';
    try {
      return this.storage?.getItem(ADVANCE_MODE_KEY) === 'step' ? 'step' : 'realtime';
    } catch {
      return 'realtime';
    }
  }

  get advanceMode(): AdvanceMode {
    return this.source.advance;
  }

  setAdvanceMode(mode: AdvanceMode): void {
    try {
      this.storage?.setItem(ADVANCE_MODE_KEY, mode);
    } catch {
      // a full or refused storage only loses the preference
    }
    if (this.kind === 'file') this.source.setAdvanceMode(mode);
  }

  pauseVideo(): void {
    this.source.pause();
  }
  resumeVideo(): void {
    this.source.resume();
  }
  togglePlayback(): boolean | null {
    if (!this.hasPicture) return null;
    if (this.source.paused) {
      this.source.resume();
      return true;
    }
    this.source.pause();
    return false;
  }
  seekVideo(t: number): void {
    this.source.seek(t);
  }
  seekVideoAndPause(t: number): void {
    this.source.pause();
    this.source.seek(t);
  }
  stepFrame(n: number): boolean {
    return this.source.stepFrame(n);
  }
  get videoLabel(): string {
    return this.sourceLabel;
  }
  get videoTime(): number {
    return this.source.currentTime;
  }
  get videoDuration(): number {
    return this.source.duration;
  }
  get videoPaused(): boolean {
    return this.source.paused;
  }
  get hasPicture(): boolean {
    return this.source.video.videoWidth > 0;
  }
  get mediaStream(): MediaStream | null {
    return this.source.mediaStream;
  }
  get sourceKind(): SourceKind {
    return this.kind;
  }
  // A stepped file's passes carry media times: its clock, in ms, is the
  // time of the frame shown; null while frames come on the page clock.
  get mediaClockMs(): number | null {
    return this.kind === 'file' && this.source.advance === 'step' ? this.source.currentTime * 1000 : null;
  }
  get isSampleVideo(): boolean {
    return this.singleSource;
  }

  dispose(): void {
    this.live.dispose();
    this.workerLive.close();
    this.workerLive.judging?.terminate();
    this.workerLive.judging = null;
    this.source.detach();
    this.releaseObjectUrl();
  }
}
