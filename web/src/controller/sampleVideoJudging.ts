// The sample test (one gate, single lane, from a little before the play head)
// and the track test (every gate over the whole sample video): the sample
// video judged through an offline session of the judge core.
//
// A test starts only with the core loaded, and ends as finished only while it
// still has it; a session that cannot be rebuilt mid-test ends the test with
// a message instead of judging nothing to the end.
import { templateSource } from '../common/pool.ts';
import type { TestFigures } from '../common/sampleChecks.ts';
import { effectiveSim, type Gate, type PoolSample, type Roi } from '../common/track.ts';
import type { RgbaFrame } from '../common/signature.ts';
import { buildJudgeJob, type JudgeJobSpec } from '../common/judgeJob.ts';
import type { LaneViewport } from '../common/viewports.ts';
import { JudgeSessionHandle, type JudgeCore } from '../judge/judgeCore.ts';
import type { GateFrame, GatePass } from '../judge/coreJson.ts';
import { errorText } from '../bridge/desktop.ts';
import type { FrameMeta } from '../media/frameSource.ts';
import { shapeNoteText, toSimDiagnostics, type SimDiagnostics } from '../results/gateEvents.ts';

export const SAMPLE_TEST_LEAD_FRAMES = 50;
export const END_MARGIN_SECONDS = 0.35;
export const MAX_RESUME_TRIES = 20;
export const SAMPLE_NOT_VIDEO = '只有采样视频能做单门测试，请先打开采样视频';
export const SAMPLE_GRID = '当前是 4 通道（2×2 四宫格）：单门测试要切回 1 通道，模板是按整幅画面采的';
export const SAMPLE_RUNNING = '单门测试正在进行中，先点「停止单门测试」再重来';
export const TRACK_RUNNING = '采样调试正在进行中，先点「停止采样调试」再重来';
export const TRACK_NOT_VIDEO = '只有采样视频能做采样调试，请先打开采样视频';
export const UNKNOWN_GATE = '找不到这个门';
export const NO_CROSS_TEMPLATES = '这个门还没有穿门模板：先采样再保存赛道，或载入带模板的赛道文件';
export const NO_GATES = '还没有任何门：先在门列表点「新增节点」';
export const NO_USABLE_TEMPLATES = '所有门都没有可用模板：先采样再保存赛道，或载入带模板的赛道文件';
export const TRACK_CORE_LOADING = '判定核心还在加载，请稍等一秒再点「开始采样调试」';
export const SAMPLE_CORE_LOADING = '判定核心还在加载，请稍等一秒再点「单门测试」';
export const TRACK_STALLED = '视频没有继续播放，赛道测试已停止：请确认采样视频能正常播放';
export const SAMPLE_STALLED = '视频没有继续播放，自检已停止：请确认采样视频能正常播放';
export const SESSION_LOST = '判定会话重建失败，测试已停止：请重新开始';
export const cannotPlayMessage = (message: string): string => `视频无法继续播放：${message}`;

export interface TestHit {
  at: number;
  before: number;
  cross: number;
  after: number;
  lead: number;
}

export function testHitAt(at: number, scores: { before: number; cross: number; after: number } | null): TestHit {
  if (!scores) return { at, before: -1, cross: -1, after: -1, lead: -1 };
  return { ...scores, at, lead: scores.cross - Math.max(scores.before, scores.after) };
}

// The figures (frames, qualified, scores, crossings, ceiling blocks, shape) and what the test found.
export interface GateTestResult extends TestFigures {
  gateId: string;
  gateLabel: string;
  hits: number;
  finished: boolean;
  // Templates of the last judged frame.
  templates: number;
  laneHits: number[];
  times: number[];
  hitDetails: TestHit[];
  skipped: boolean;
  failed: boolean;
  reason: string;
}

export interface TestRun {
  kind: 'sample' | 'track';
  running: boolean;
  results: GateTestResult[];
  duration: number;
  scanned: number;
  frames: number;
  hits: number;
  finished: boolean;
  error: string;
}

// What the tests need of the judging controller and its video.
export interface OfflineTestDeps {
  readonly isSampleVideo: boolean;
  readonly singleLane: boolean;
  readonly gates: readonly Gate[];
  readonly trackSim: Parameters<typeof effectiveSim>[1];
  poolOf(gateId: string): readonly PoolSample[];
  viewports(): readonly LaneViewport[];
  roi(): Roi;
  altRoi(): Roi | null;
  // The loaded core, or null while it loads (a load is started then).
  core(): JudgeCore | null;
  readonly videoTime: number;
  readonly frameSeconds: number;
  readonly videoDuration: number;
  readonly videoPlaying: boolean;
  readonly stepping: boolean;
  playFrom(t: number): void;
  resume(): void;
  stop(): void;
  log(message: string): void;
  // Raised at every change of the edited track or its settings.
  revision(): number;
  // The debug log, when diagnostics are on: opened for the judged gates.
  openTrace(gates: readonly Gate[]): void;
  traceFrame(lane: number, gate: Gate, diagnostics: SimDiagnostics, t: number): void;
  closeTrace(): void;
}

// Stable numbers for pool lists: a pool is replaced, never changed in place.
const poolIds = new WeakMap<object, number>();
let nextPoolId = 1;
function poolId(o: object): number {
  let id = poolIds.get(o);
  if (id === undefined) poolIds.set(o, (id = nextPoolId++));
  return id;
}

const newResult = (gate: Gate, lanes: number): GateTestResult => ({
  gateId: gate.id, gateLabel: gate.label, hits: 0, finished: false, frames: 0, qualified: 0, maxCross: 0, maxLead: 0,
  crossings: 0, ceilingBlocked: 0, ceilingBlockSide: null, templates: 0, mismatch: false, shapeNote: '', laneHits: new Array<number>(lanes).fill(0), times: [],
  hitDetails: [], skipped: false, failed: false, reason: '',
});

interface Entry {
  lane: number;
  gate: Gate;
  result: GateTestResult;
}

export class OfflineTests {
  run: TestRun | null = null;
  // The single-gate test's last frame, shown in the lane strips instead of
  // live judging while the test runs.
  testDiag: SimDiagnostics | null = null;
  private entries: Entry[] = [];
  private session: JudgeSessionHandle | null = null;
  private sessionKey = '';
  private lastPhase = new Map<string, string>();
  // The last diagnostics per lane and gate, shown instead of live ones.
  private diagnostics = new Map<string, SimDiagnostics>();
  private resumeTries = 0;

  constructor(private readonly deps: OfflineTestDeps) {}

  get running(): boolean {
    return this.run?.running === true;
  }

  get sampleTestRunning(): boolean {
    return this.run?.kind === 'sample' && this.run.running;
  }

  get trackTestRunning(): boolean {
    return this.run?.kind === 'track' && this.run.running;
  }

  // The last single-gate test, or null when the last run was a track test.
  get sampleTest(): TestRun | null {
    return this.run?.kind === 'sample' ? this.run : null;
  }

  get trackTestState(): TestRun | null {
    return this.run?.kind === 'track' ? this.run : null;
  }

  private templatesFor(gate: Gate) {
    return templateSource(this.deps.poolOf(gate.id), gate.signatures).templates;
  }

  private refusal(kind: 'sample' | 'track'): string | null {
    if (!this.deps.isSampleVideo) return kind === 'sample' ? SAMPLE_NOT_VIDEO : TRACK_NOT_VIDEO;
    if (kind === 'sample' && !this.deps.singleLane) return SAMPLE_GRID;
    if (this.run?.running) return this.run.kind === 'sample' ? SAMPLE_RUNNING : TRACK_RUNNING;
    return null;
  }

  startSampleTest(gateId: string): string | null {
    const refused = this.refusal('sample');
    if (refused) return refused;
    const gate = this.deps.gates.find((g) => g.id === gateId);
    if (!gate) return UNKNOWN_GATE;
    const signatures = this.templatesFor(gate);
    if (!signatures.cross.length) return NO_CROSS_TEMPLATES;
    const n = signatures.cross[0]!.cols;
    const cols = this.deps.trackSim.cols;
    if (n > 0 && n !== cols) this.deps.log(`[自检] 模板按 ${n} 列签名采的，当前签名列数是 ${cols} 列：已自动缩放适配，想更准就改回 ${n} 列或重采`);
    const lane = this.deps.viewports()[0]?.lane ?? 1;
    const result = newResult(gate, 1);
    return this.begin('sample', [{ lane, gate: { ...gate, signatures }, result }], [result], SAMPLE_CORE_LOADING,
      Math.max(0, this.deps.videoTime - SAMPLE_TEST_LEAD_FRAMES * this.deps.frameSeconds));
  }

  startTrackTest(): string | null {
    const refused = this.refusal('track');
    if (refused) return refused;
    if (!this.deps.gates.length) return NO_GATES;
    const lanes = this.deps.viewports().map((v) => v.lane);
    const entries: Entry[] = [];
    const results: GateTestResult[] = [];
    for (const gate of this.deps.gates) {
      const signatures = this.templatesFor(gate);
      const result = newResult(gate, lanes.length);
      results.push(result);
      const learned = effectiveSim(gate, this.deps.trackSim).useLearned && gate.discriminator !== undefined;
      if (!signatures.cross.length && !learned) {
        result.skipped = true;
        continue;
      }
      const n = signatures.cross[0]?.cols ?? 0;
      const cols = this.deps.trackSim.cols;
      if (n > 0 && n !== cols) this.deps.log(`[赛道测试]「${gate.label}」模板按 ${n} 列采的，当前 ${cols} 列：已自动缩放适配`);
      for (const lane of lanes) entries.push({ lane, gate: { ...gate, signatures }, result });
    }
    if (!entries.length) return NO_USABLE_TEMPLATES;
    return this.begin('track', entries, results, TRACK_CORE_LOADING, 0);
  }

  private begin(kind: 'sample' | 'track', entries: Entry[], results: GateTestResult[], loading: string, from: number): string | null {
    this.closeSession();
    this.entries = entries;
    if (!this.deps.core()) return loading;
    if (!this.openSession()) return loading;
    this.lastPhase.clear();
    this.diagnostics.clear();
    this.testDiag = null;
    this.resumeTries = 0;
    this.run = {
      kind, running: true, results, duration: this.deps.videoDuration, scanned: from, frames: 0, hits: 0,
      finished: false, error: '',
    };
    try {
      this.deps.playFrom(from);
    } catch (error) {
      this.abort(cannotPlayMessage(errorText(error)));
    }
    return null;
  }

  // What the session judges: the regions and lanes, and the settings and
  // pools of the judged gates; any change of them rebuilds the session.
  private keyOf(): string {
    const pools = this.entries.map((e) => {
      const pool = this.deps.poolOf(e.gate.id);
      return pool.length ? poolId(pool) : 0;
    });
    return JSON.stringify([this.deps.revision(), pools, this.deps.roi(), this.deps.altRoi(), this.deps.viewports()]);
  }

  // The entries on the gates as they are now: edited settings and templates,
  // gates removed meanwhile left out.
  private refreshEntries(): void {
    const next: Entry[] = [];
    for (const e of this.entries) {
      const gate = this.deps.gates.find((g) => g.id === e.gate.id);
      if (gate) next.push({ ...e, gate: { ...gate, signatures: this.templatesFor(gate) } });
    }
    this.entries = next;
  }

  private openSession(): boolean {
    const core = this.deps.core();
    if (!core || !this.entries.length) return false;
    const viewports = this.deps.viewports();
    const gates: JudgeJobSpec['gates'][number][] = [];
    for (const e of this.entries) {
      const v = viewports.find((x) => x.lane === e.lane);
      if (v) gates.push({ lane: e.lane, viewport: v.viewport, gate: e.gate, params: effectiveSim(e.gate, this.deps.trackSim) });
    }
    if (!gates.length) return false;
    try {
      this.session = new JudgeSessionHandle(core, buildJudgeJob({ roi: this.deps.roi(), altRoi: this.deps.altRoi(), viewports, gates }));
      this.sessionKey = this.keyOf();
      return true;
    } catch (error) {
      this.deps.log(`[判定] 建离线判定会话失败：${errorText(error)}`);
      this.session = null;
      return false;
    }
  }

  private closeSession(): void {
    this.session?.close();
    this.session = null;
    this.sessionKey = '';
  }

  // Takes the frame while a test runs; false when no test wants it.
  handleFrame(frame: RgbaFrame, meta: FrameMeta): boolean {
    const run = this.run;
    if (!run?.running) return false;
    run.scanned = Number.isFinite(meta.mediaTime) ? meta.mediaTime : 0;
    this.resumeTries = 0;
    // A changed region or lane layout closes the session; the next one is
    // built on the new ones, and a test that cannot get one ends here.
    if (this.session && (this.session.closed || this.sessionKey !== this.keyOf())) {
      this.closeSession();
      this.refreshEntries();
      this.lastPhase.clear();
    }
    if (!this.session && !this.openSession()) {
      this.abort(SESSION_LOST);
      return true;
    }
    let frames: GateFrame[];
    let events: GatePass[];
    try {
      ({ frames, events } = this.session!.push(frame, meta.at));
    } catch (error) {
      this.abort(`${SESSION_LOST}（${errorText(error)}）`);
      return true;
    }
    run.frames += 1;
    this.deps.openTrace(this.entries.filter((e, i, all) => all.findIndex((x) => x.gate.id === e.gate.id) === i).map((e) => e.gate));
    const byIndex = new Map(frames.map((f) => [f.gate, f]));
    const passes = new Map(events.map((p) => [`${p.lane}|${p.gateId}`, p]));
    const lanes = this.deps.viewports().map((v) => v.lane);
    for (const e of this.entries) {
      const gateFrame = byIndex.get(this.session!.indexOf(e.lane, e.gate.id));
      if (!gateFrame) continue;
      const d = toSimDiagnostics(gateFrame);
      this.diagnostics.set(`${e.lane}|${e.gate.id}`, d);
      if (run.kind === 'sample') this.testDiag = d;
      this.deps.traceFrame(e.lane, e.gate, d, meta.at);
      this.noteFrame(e, gateFrame, lanes);
      const pass = passes.get(`${e.lane}|${e.gate.id}`);
      if (!pass) continue;
      const t = meta.mediaTime + (pass.at - meta.at) / 1000;
      const at = run.duration > 0 ? Math.min(run.duration, Math.max(0, t)) : Math.max(0, t);
      const r = e.result;
      r.hits += 1;
      const laneAt = lanes.indexOf(e.lane);
      if (laneAt >= 0) r.laneHits[laneAt] = (r.laneHits[laneAt] ?? 0) + 1;
      r.times.push(at);
      r.hitDetails.push(testHitAt(at, { before: pass.before, cross: pass.cross, after: pass.after }));
      run.hits += 1;
    }
    return true;
  }

  private noteFrame(e: Entry, f: GateFrame, lanes: readonly number[]): void {
    const r = e.result;
    r.frames += 1;
    if (!f.noSignal) {
      if (f.ok) r.qualified += 1;
      if (f.ceilingBlock) {
        r.ceilingBlocked += 1;
        r.ceilingBlockSide = f.ceilingBlock;
      }
      r.maxCross = Math.max(r.maxCross, f.cross);
      r.maxLead = Math.max(r.maxLead, f.lead);
    }
    r.templates = f.templates;
    if (f.shape.mismatch) {
      r.mismatch = true;
      r.shapeNote = shapeNoteText(f.shape.templateCols, f.shape.templateRows, f.shape.cols, f.shape.rows);
    }
    const key = `${lanes.indexOf(e.lane)}|${e.gate.id}`;
    if (f.phase === 'approaching' && this.lastPhase.get(key) !== 'approaching') r.crossings += 1;
    this.lastPhase.set(key, f.phase);
  }

  // Ends the test; "finished" only when it judged with a loaded core.
  finish(finished: boolean): void {
    const run = this.run;
    if (!run?.running) return;
    if (finished && (!this.deps.core() || run.frames === 0)) {
      this.abort(run.kind === 'track' ? TRACK_CORE_LOADING : SAMPLE_CORE_LOADING);
      return;
    }
    for (const r of run.results) if (!r.skipped && !r.failed) r.finished = finished;
    run.finished = finished;
    this.end();
  }

  abort(message: string): void {
    const run = this.run;
    if (!run?.running) return;
    for (const r of run.results) {
      if (!r.skipped && !r.failed && r.frames === 0) {
        r.failed = true;
        r.reason = message;
      }
    }
    run.finished = false;
    run.error = message;
    this.deps.log(`${run.kind === 'track' ? '[赛道测试]' : '[自检]'} ${message}`);
    this.end();
  }

  stop(): void {
    this.finish(false);
  }

  private end(): void {
    if (this.run) this.run.running = false;
    this.closeSession();
    this.entries = [];
    this.diagnostics.clear();
    this.testDiag = null;
    this.deps.stop();
    this.deps.closeTrace();
  }

  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null {
    return this.diagnostics.get(`${lane}|${gateId}`) ?? null;
  }

  // The end and stall watch, run every few animation frames.
  checkStaleTest(): void {
    const run = this.run;
    if (!run?.running) return;
    if (!this.deps.stepping && this.deps.videoPlaying) {
      this.resumeTries = 0;
      return;
    }
    if (run.duration > 0 && run.scanned >= run.duration - END_MARGIN_SECONDS) {
      this.finish(true);
      return;
    }
    if (this.deps.stepping) return;
    if (this.resumeTries >= MAX_RESUME_TRIES) {
      this.abort(run.kind === 'track' ? TRACK_STALLED : SAMPLE_STALLED);
      return;
    }
    this.resumeTries += 1;
    this.deps.resume();
  }

  // The diagnostics a running test shows in place of live judging, or null.
  get testDiagnostics(): SimDiagnostics | null {
    return this.sampleTestRunning ? this.testDiag : null;
  }

  gateHitInTest(gateId: string): boolean {
    return this.run?.results.some((r) => r.gateId === gateId && r.hits > 0) ?? false;
  }
}
