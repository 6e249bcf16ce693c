// The page's judging controller: the edited and the committed track, the
// picture's geometry and the judged regions, and the one face the page sees
// of the video source, live judging and the tests' hand-off below it. The
// panels read it between frames and never reach below it.
import type { AppConfig, DeviceConfig, TrackSnapshot } from '../common/deviceConfig.ts';
import { appConfigFromDevice, defaultAppConfig, snapshotTrack } from '../common/deviceConfig.ts';
import { DisposableStore, Emitter } from '../common/events.ts';
import type { Disposable, Event } from '../common/events.ts';
import type { FrameTimingSnapshot } from '../common/frameTiming.ts';
import type { JudgeJobSpec } from '../common/judgeJob.ts';
import type { RgbaFrame } from '../common/signature.ts';
import type { Gate, Roi, TemplateSet } from '../common/track.ts';
import { aspectCropInRoi, aspectFitRect, detectFrameBorders, laneViewports } from '../common/viewports.ts';
import type { LaneViewport, ViewportMode } from '../common/viewports.ts';
import { loadJudgeCore } from '../judge/judgeCore.ts';
import { fetchJudgeCore } from '../bridge/judgeCoreFile.ts';
import { appendDebugLog, newDebugLogFileName } from '../bridge/judgeLogs.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';
import { FrameSource } from '../media/frameSource.ts';
import type { AdvanceMode, FrameMeta } from '../media/frameSource.ts';
import type { DecodeInput } from '../media/decodedFrames.ts';
import { CorePixels } from '../worker/corePixels.ts';
import type { WorkerCaps } from '../worker/judgeMessages.ts';
import type { GateEventRing } from '../results/eventExport.ts';
import type { DebugLogWriter } from '../results/debugLog.ts';
import type { GateEvent, LiveGateStat, MissPeak, SimDiagnostics, SourceKind } from '../results/gateEvents.ts';
import { JudgeDiag } from './judgeDiag.ts';
import type { DiagRun } from './judgeDiag.ts';
import { LiveJudging } from './liveJudging.ts';
import type { EndedRunStats, JudgedState } from './liveJudging.ts';
import type { OrderReject, PassCandidate } from './gateOrderKeeper.ts';
import type { PassQueue } from './passQueue.ts';
import { TestHandOff } from './testHandOff.ts';
import type { FrameTest } from './testHandOff.ts';
import { VideoSource } from './videoSource.ts';
import type { PreferenceStore } from './videoSource.ts';

export { ADVANCE_MODE_KEY, REMUX_ONLY_EXTENSIONS, cannotPlayMessage, remuxOnlyMessage } from './videoSource.ts';
export type { EndedRunStats } from './liveJudging.ts';
export type { OrderReject } from './gateOrderKeeper.ts';
export type { FrameTest } from './testHandOff.ts';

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
  storage?: PreferenceStore | null;
  now?: () => number;
  // Where debug log batches go: the desktop's log command, or the console.
  debugWrite?: (file: string, text: string) => Promise<unknown>;
  debugFileName?: () => string;
  // Judge in a worker where the platform allows it (the default).
  judgeInWorker?: boolean;
}

const pageStorage = (): PreferenceStore | null => {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
};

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

export class AppController implements JudgedState {
  readonly source: FrameSource;
  config: AppConfig = defaultAppConfig();
  active: TrackSnapshot;
  trackRoi: Roi | null = null;
  draftTrack: TrackSnapshot | null = null;

  private readonly video: VideoSource;
  private readonly judging: LiveJudging;
  private readonly handOff = new TestHandOff();
  private readonly judgeDiag: JudgeDiag;
  private readonly passQueue: PassQueue;
  private readonly owned = new DisposableStore();
  private readonly listeningEvents = new Emitter<boolean>();
  private readonly configEvents = new Emitter<void>();
  // Told at every start and end of judging.
  readonly onListeningChange = this.listeningEvents.event;
  // Told after every change of the working record, so whoever owns the
  // device configuration file can schedule its write.
  readonly onConfigChanged = this.configEvents.event;
  // Every pass live judging accepts, as it is accepted.
  readonly onGatePass: Event<GateEvent>;

  private readonly loadCore: () => Promise<JudgeCore>;
  private wasmCore: JudgeCore | null = null;
  private judgeCorePromise: Promise<JudgeCore | null> | null = null;
  wasmError = '';
  // Raised only when what is judged changes (a new committed snapshot, or an
  // edited draft during a race test); settings that judge nothing leave it.
  judgeRevision = 0;
  // Raised at every synchronisation: what a test judges is the edited track.
  editRevision = 0;
  private judgedText = '';
  private sequenceKey = '';

  private listening = false;
  private draftJudging = false;
  viewports: LaneViewport[] = laneViewports(1920, 1080);
  frameW = 0;
  frameH = 0;
  lastFrame: RgbaFrame | null = null;
  sourceContent: Roi | null = null;

  constructor(options: ControllerOptions = {}) {
    this.source = options.source ?? new FrameSource();
    this.loadCore = options.loadCore ?? (() => loadJudgeCore(fetchJudgeCore));
    const now = options.now ?? (() => performance.now());
    this.video = new VideoSource(this.source, options.storage === undefined ? pageStorage() : options.storage);
    this.judgeDiag = new JudgeDiag(this.diagRun(), {
      write: options.debugWrite ?? appendDebugLog,
      fileName: options.debugFileName ?? newDebugLogFileName,
      now,
    });
    this.judging = new LiveJudging({
      state: this, video: this.video, tests: this.handOff, diag: this.judgeDiag, now,
      judgeInWorker: options.judgeInWorker ?? true,
    });
    this.onGatePass = this.judging.onGatePass;
    this.passQueue = this.judging.queue;
    // Fakes of the frame source in tests may offer frames to nobody.
    this.own(this.source.takeFrames?.((source, meta) => this.judging.offerToWorker(source, meta)));
    this.active = snapshotTrack(this.config, null);
    this.own(this.source.onFrame((frame, meta) => this.judging.handleFrame(frame, meta)));
  }

  // What lives as long as this controller (its own and its parts' subscriptions).
  own(item: Disposable | undefined): void {
    if (item) this.owned.add(item);
  }

  // Live judging reads the judged track and the picture's geometry here.
  get core(): JudgeCore | null {
    return this.wasmCore;
  }

  setFrameSize(width: number, height: number): void {
    this.frameW = width;
    this.frameH = height;
    this.refreshViewports();
  }

  private diagRun(): DiagRun {
    const app = this;
    return {
      get enabled() {
        return app.diagEnabled;
      },
      get sourceText() {
        return app.sourceLabel || app.kind;
      },
      get lanes() {
        return app.viewports.map((v) => v.lane);
      },
      judgingTrack: () => app.judgingTrack,
    };
  }


  init(device?: DeviceConfig): void {
    if (device) this.config = appConfigFromDevice(device);
    this.active = snapshotTrack(this.config, null);
    this.synchronise();
  }

  // Track ---------------------------------------------------------------------

  updateConfig(mutator: (config: AppConfig) => void): void {
    mutator(this.config);
    this.synchronise();
    if (!this.diagEnabled) this.finishDiag();
    this.configEvents.fire();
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
      this.judging.order.restart();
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

  get diag(): DebugLogWriter | null {
    return this.judgeDiag.diag;
  }

  refreshDiagParams(): void {
    this.judgeDiag.refreshParams();
  }

  // Opens the log on the first judged frame of a run; `trackOf` names what
  // is judged (a test judges the edited track with its chosen templates).
  ensureDiag(trackOf: () => TrackSnapshot = () => this.judgingTrack): DebugLogWriter | null {
    return this.judgeDiag.ensure(trackOf);
  }

  finishDiag(): Promise<unknown> {
    return this.judgeDiag.finish(this.frameStatsSnapshot);
  }

  noteDiagFrame(lane: number, gate: Gate, d: SimDiagnostics, t: number): void {
    this.judgeDiag.noteFrame(lane, gate, d, t);
  }

  noteDiagPerf(t: number): void {
    this.judging.notePerf(t);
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
          this.own(this.source.readPlanes?.(new CorePixels(core)));
          this.judging.startWorker(core);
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
    if (this.viewportMode === 'single' && this.video.kind === 'file' && this.lastFrame) return this.frameRoiFor(this.lastFrame, aspect);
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
    if (!on) this.judging.keepEndedRun();
    this.listening = on;
    this.draftJudging = draft;
    if (on) this.judging.clearRunStats();
    this.draftTrack = null;
    this.synchronise();
    if (draftChanged) {
      this.resetDetectors();
      this.judging.order.restart();
    }
    if (!on) this.resetDetectors();
    if (!on) void this.finishDiag();
    if (on) this.prepareSoon();
    this.listeningEvents.fire(on);
    return this.listening;
  }

  private prepareSoon(): void {
    this.judging.prepareSoon();
  }

  async prepareLiveSession(): Promise<void> {
    await this.ensureCore();
    if (this.listening) this.judging.prepareNow();
  }

  resetDetectors(): void {
    this.judging.resetDetectors();
  }

  clearGateLights(): void {
    this.judging.clearGateLights();
  }

  buildLiveJob(): JudgeJobSpec | null {
    return this.judging.buildLiveJob();
  }

  get liveSessionBuilds(): number {
    return this.judging.liveSessionBuilds;
  }

  get sessionError(): string {
    return this.judging.sessionError;
  }

  // Frame path ---------------------------------------------------------------------

  handleFrame(frame: RgbaFrame, meta: FrameMeta): void {
    this.judging.handleFrame(frame, meta);
  }

  acceptGateHit(event: PassCandidate): boolean {
    return this.judging.order.accept(event);
  }

  // Worker judging -------------------------------------------------------------------

  // Settles once the worker has started or was found not to (at once when
  // none is wanted).
  whenWorkerSettled(): Promise<void> {
    return this.judging.whenWorkerSettled();
  }

  get judgesInWorker(): boolean {
    return this.judging.workerJudges;
  }

  // What the judging worker's engine offers, once it has started.
  get workerCaps(): WorkerCaps | null {
    return this.judging.workerCaps;
  }

  get resultCosts(): number[] {
    return this.judging.resultCosts;
  }
  get workerReads(): number[] {
    return this.judging.workerReads;
  }
  get workerPushes(): number[] {
    return this.judging.workerPushes;
  }

  // Tests ------------------------------------------------------------------------------

  // The one runner of the sample and track tests: it takes the frames before
  // live judging while a test runs.
  attachTests(tests: FrameTest): Disposable {
    return this.handOff.attach(tests);
  }

  // Read by the page ------------------------------------------------------------------

  takeEvents(): GateEvent[] {
    return this.passQueue.takeEvents();
  }

  takeOrderRejects(): OrderReject[] {
    return this.passQueue.takeOrderRejects();
  }

  // The accepted passes of the session, for the events page and its exports.
  get events(): GateEventRing<GateEvent> {
    return this.judging.events;
  }
  get orderRejects(): number {
    return this.judging.order.rejects;
  }
  get gateCount(): number {
    return this.judging.gateCount;
  }
  get costAvg(): number {
    return this.judging.costAvg;
  }

  // A running test's last diagnostics (shown instead of live ones), or null.
  get testDiagnostics(): SimDiagnostics | null {
    return this.handOff.diagnostics;
  }

  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null {
    const tested = this.handOff.diagnosticsOf(lane, gateId);
    return tested !== undefined ? tested : this.judging.liveDiagnosticsOf(lane, gateId);
  }

  laneGateStat(lane: number, gateId: string): LiveGateStat | null {
    return this.judging.laneGateStat(lane, gateId);
  }

  isGateLit(lane: number, gateId: string): boolean {
    return this.judging.order.isLit(lane, gateId);
  }

  runMissPeaks(): MissPeak[] {
    return this.judging.runMissPeaks();
  }

  get frameStats(): LiveJudging['frameStats'] {
    return this.judging.frameStats;
  }

  get frameStatsSnapshot(): FrameTimingSnapshot {
    return this.judging.frameStats.snapshot();
  }

  // The miss peaks and frame timing of the run that stopped last.
  get endedRunStats(): EndedRunStats {
    return this.judging.endedRunStats;
  }

  stats(): ControllerStats {
    return {
      running: this.source.isRunning,
      sourceLabel: this.sourceLabel,
      width: this.frameW,
      height: this.frameH,
      fps: this.source.currentFps,
      dropped: this.judging.droppedInRun,
      droppedTotal: this.source.droppedFrames,
      processed: this.source.processedFrames,
      costMs: this.judging.costAvg,
      gateCount: this.judging.gateCount,
      error: this.statsError || this.wasmError || this.sessionError || this.judging.workerError || this.source.readError,
    };
  }

  // Sources ----------------------------------------------------------------------------

  private forgetSource(): void {
    this.lastFrame = null;
    this.sourceContent = null;
    this.judging.forgetClock();
  }

  async startCamera(): Promise<void> {
    this.handOff.stop();
    const stream = await this.video.openCamera(this.config.camera);
    this.forgetSource();
    this.judging.attachStream(stream);
    this.synchronise();
    this.clearGateLights();
  }

  async openVideoUrl(
    url: string, label: string, mode: 'sample' | 'verify' = 'verify', path: string | null = null, originalName = '',
    cacheId: string | null = null, decodeFrom: DecodeInput | null = null,
  ): Promise<void> {
    this.video.statsError = '';
    // A test judges one source: its results must not take another's frames.
    this.handOff.stop();
    this.video.releaseUnless(url);
    this.setListening(false);
    this.forgetSource();
    this.video.nameFile(url, label, mode, path, originalName, cacheId, decodeFrom);
    this.judging.detachStream();
    await this.video.playFile(url, label, decodeFrom);
    this.synchronise();
    this.clearGateLights();
  }

  async openVideoFile(file: File, mode: 'sample' | 'verify' = 'verify'): Promise<void> {
    await this.video.openFile(file, (url) => this.openVideoUrl(url, file.name, mode, null, file.name, null, { file }));
  }

  stop(): void {
    this.handOff.stop();
    this.judging.detachStream();
    this.video.close();
    this.forgetSource();
    this.setListening(false);
    this.resetDetectors();
  }

  // The open source's names and address, kept by the video source (set only by tests' stand-ins).
  get kind(): SourceKind {
    return this.video.kind;
  }
  set kind(value: SourceKind) {
    this.video.kind = value;
  }
  get singleSource(): boolean {
    return this.video.singleSource;
  }
  set singleSource(value: boolean) {
    this.video.singleSource = value;
  }
  get sourceLabel(): string {
    return this.video.sourceLabel;
  }
  set sourceLabel(value: string) {
    this.video.sourceLabel = value;
  }
  get sourcePath(): string | null {
    return this.video.sourcePath;
  }
  set sourcePath(value: string | null) {
    this.video.sourcePath = value;
  }
  get sourceName(): string {
    return this.video.sourceName;
  }
  set sourceName(value: string) {
    this.video.sourceName = value;
  }
  get sourceCacheId(): string | null {
    return this.video.sourceCacheId;
  }
  set sourceCacheId(value: string | null) {
    this.video.sourceCacheId = value;
  }
  get activeVideoUrl(): string {
    return this.video.activeVideoUrl;
  }
  set activeVideoUrl(value: string) {
    this.video.activeVideoUrl = value;
  }
  get activeDecodeInput(): DecodeInput | null {
    return this.video.activeDecodeInput;
  }
  set activeDecodeInput(value: DecodeInput | null) {
    this.video.activeDecodeInput = value;
  }
  get statsError(): string {
    return this.video.statsError;
  }

  get advanceMode(): AdvanceMode {
    return this.video.advanceMode;
  }

  setAdvanceMode(mode: AdvanceMode): void {
    this.video.setAdvanceMode(mode);
  }

  pauseVideo(): void {
    this.video.pause();
  }
  resumeVideo(): void {
    this.video.resume();
  }
  togglePlayback(): boolean | null {
    return this.video.togglePlayback();
  }
  seekVideo(t: number): void {
    this.video.seek(t);
  }
  seekVideoAndPause(t: number): void {
    this.video.seekAndPause(t);
  }
  stepFrame(n: number): boolean {
    return this.video.stepFrame(n);
  }
  get videoLabel(): string {
    return this.video.sourceLabel;
  }
  get videoTime(): number {
    return this.video.time;
  }
  get videoDuration(): number {
    return this.video.duration;
  }
  get videoPaused(): boolean {
    return this.video.paused;
  }
  get hasPicture(): boolean {
    return this.video.hasPicture;
  }
  get mediaStream(): MediaStream | null {
    return this.video.mediaStream;
  }
  get sourceKind(): SourceKind {
    return this.video.kind;
  }
  // A stepped file's passes carry media times: its clock, in ms, is the
  // time of the frame shown; null while frames come on the page clock.
  get mediaClockMs(): number | null {
    return this.video.mediaClockMs;
  }
  get isSampleVideo(): boolean {
    return this.video.singleSource;
  }

  dispose(): void {
    this.owned.dispose();
    this.judging.dispose();
    this.video.dispose();
    this.listeningEvents.dispose();
    this.configEvents.dispose();
  }
}
