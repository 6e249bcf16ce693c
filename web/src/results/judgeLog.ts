// The judge log: one block of JSON lines per judging run, read by people when a
// result is disputed. Built in memory, handed out as lines for the writer;
// each pass is a line of its own as it comes, so a run cut short keeps them.
// Pure: the caller passes every time (page clock and dates).
import { fileStamp } from '../common/format.ts';
import { GATE_SIM_FIELDS, effectiveSim, type Gate, type TrackSim } from '../common/track.ts';
import type { GateEvent, MissPeak } from './gateEvents.ts';

export const SUSPECT_GATE_RATIO = 1.5;
export const SUSPECT_LAP_RATIO = 2.2;
const WEAK_LEAD_FACTOR = 1.5;
const REJECT_DETAIL_LIMIT = 100;
export const UNNAMED_TRACK = '未命名赛道';

export const round3 = (v: number): number => Math.round(v * 1000) / 1000;
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The run's source as the log names it when the source has no label.
export const runSourceText = (label: string, kind: 'camera' | 'file'): string =>
  label.trim() || (kind === 'camera' ? '采集卡' : '录像');

export const logDay = (date: Date): string => fileStamp(date).slice(0, 8);
export const judgeLogFileName = (date: Date): string => `judge-${logDay(date)}.log`;
export const runId = (date: Date): string => fileStamp(date);

// The parts of an accepted pass the log reads.
export type LoggedPass = Pick<GateEvent, 'lane' | 'gateId' | 'gateLabel' | 'gateKind' | 'at' | 'confidence' | 'r2' | 'scores' | 'via'>;

export interface LoggedReject {
  lane: number;
  gateId: string;
  gateLabel: string;
  at: number;
  reason: string;
}

// The closest a gate came to a pass in the run, at a page-clock time.
export type LoggedMissPeak = MissPeak;

export interface HitEntry {
  lane: number;
  gateId: string;
  gateLabel: string;
  gateKind: string;
  ms: number;
  cross: number;
  lead: number;
  before?: number;
  after?: number;
  via?: 'temporal' | 'sequence';
}

export interface LapEntry {
  lane: number;
  lap: number;
  lapMs: number;
  hits: HitEntry[];
  suspect: string[];
  missing: string[];
  ratio?: number;
  // Passes the gate order refused before the lane's start was seen (lap 1 only).
  refusedBeforeStart?: number;
}

export interface RejectEntry {
  lane: number;
  gateId: string;
  gateLabel: string;
  ms: number;
  reason: string;
}

// A miss peak as the log writes it: its time in ms from the run's start.
export interface MissPeakEntry extends Omit<MissPeak, 'at'> {
  ms: number;
}

export interface RunMetaInput {
  at: Date;
  track: string;
  source: string;
  mode: string;
  lapCount: number;
  gateOrder: string;
  gates: readonly Gate[];
  sim: TrackSim;
  test: boolean;
}

export interface RunMeta {
  id: string;
  track: string;
  source: string;
  mode: string;
  lapCount: number;
  gateOrder: string;
  test: boolean;
  gates: Array<{ id: string; label: string; sim: Record<string, unknown> }>;
  params: {
    cols: number;
    crossThreshold: number;
    leadMargin: number;
    exitMargin: number;
    cooldownMs: number;
    temporalFallback: boolean;
    temporalWindowMs: number;
    temporalSideLead: number;
  };
}

export function judgeRunMeta(input: RunMetaInput): RunMeta {
  const s = input.sim;
  return {
    id: runId(input.at),
    track: input.track.trim() || UNNAMED_TRACK,
    source: input.source,
    mode: input.mode,
    lapCount: input.lapCount,
    gateOrder: input.gateOrder,
    test: input.test,
    gates: input.gates.map((g) => {
      const eff = effectiveSim(g, s);
      const sim: Record<string, unknown> = {};
      for (const [key] of GATE_SIM_FIELDS) sim[key] = eff[key];
      return { id: g.id, label: g.label, sim };
    }),
    params: {
      cols: s.cols,
      crossThreshold: s.crossThreshold,
      leadMargin: s.leadMargin,
      exitMargin: s.exitMargin,
      cooldownMs: s.cooldownMs,
      temporalFallback: s.temporalFallback,
      temporalWindowMs: s.temporalWindowMs,
      temporalSideLead: s.temporalSideLead,
    },
  };
}

export function median(values: readonly number[]): number {
  const v = values.filter((x) => Number.isFinite(x) && x > 0).sort((a, b) => a - b);
  if (v.length === 0) return 0;
  const mid = v.length >> 1;
  return v.length % 2 ? (v[mid] as number) : ((v[mid - 1] as number) + (v[mid] as number)) / 2;
}

// Fills the lap's missing list, suspect texts and ratio from scratch.
export function flagSuspectLap(lap: LapEntry, med: number, labels: readonly string[], leadMargin: number): LapEntry {
  const seen = new Set(lap.hits.map((h) => h.gateLabel));
  const missing = labels.filter((l) => !seen.has(l));
  const suspect: string[] = [];
  delete lap.ratio;
  if (med > 0 && lap.lapMs > 0) {
    const r = lap.lapMs / med;
    lap.ratio = round3(r);
    if (r >= SUSPECT_LAP_RATIO) suspect.push(`圈速是中位圈的 ${r.toFixed(2)} 倍：疑似漏判圈边界（两圈被并成了一圈）`);
    else if (r >= SUSPECT_GATE_RATIO) suspect.push(`圈速是中位圈的 ${r.toFixed(2)} 倍：疑似漏判一个门`);
  }
  if (missing.length) suspect.push(`本圈没判到：${missing.join('、')}`);
  // A hit at lead 0 or below is the weakest of all (the module reports 0 for
  // those, and for a learned model's gate, which it cannot tell apart).
  let weakest: HitEntry | undefined;
  for (const h of lap.hits) {
    if (h.via) continue;
    if (!weakest || h.lead < weakest.lead) weakest = h;
  }
  if (weakest && leadMargin > 0 && weakest.lead < WEAK_LEAD_FACTOR * leadMargin) {
    suspect.push(`「${weakest.gateLabel}」领先量只有 ${weakest.lead.toFixed(3)}（余量 ${leadMargin}），模板接近临界`);
  }
  const temporal = lap.hits.filter((h) => h.via === 'temporal');
  if (temporal.length) {
    const names = [...new Set(temporal.map((h) => h.gateLabel))].join('、');
    const peak = Math.max(...temporal.map((h) => h.cross));
    suspect.push(`「${names}」${temporal.length} 次靠时序兜底命中（最高峰值 ${peak.toFixed(3)}）：侧翼模板与该姿态太像，建议补采样`);
  }
  lap.missing = missing;
  lap.suspect = suspect;
  return lap;
}

// A lane's first lap after passes refused before its start: the start-gate
// crossing that began the race was not seen, so a whole lap may be missing.
export const startUnseenText = (refused: number): string =>
  `起点没判到：第一次过起点前已有 ${refused} 次过门被顺序拒绝，这一圈之前可能漏了一整圈`;
export const START_UNSEEN_LABEL = '未见起点';

export const suspectLapNotice = (lap: LapEntry): string =>
  `${lap.lane} 号道第 ${lap.lap} 圈 ${(lap.lapMs / 1000).toFixed(2)} 秒：${lap.suspect.join('；')}`;
export const runSuspectNotice = (n: number): string =>
  `本场有 ${n} 圈可疑（圈速超长 / 缺门），明细已写进判定日志`;

interface LaneState {
  epoch: number;
  seen: number;
  pending: HitEntry[];
  refusedBeforeStart: number;
}

export class JudgeRunLog {
  readonly id: string;
  private readonly lanes = new Map<number, LaneState>();
  private readonly allLaps: LapEntry[] = [];
  private readonly rejects: RejectEntry[] = [];
  private readonly missPeaks = new Map<string, MissPeakEntry>();
  private lines: string[] = [];

  constructor(readonly meta: RunMeta, readonly t0: number, readonly start: Date) {
    this.id = meta.id;
    this.push({ v: 1, kind: 'run-start', at: start.toISOString(), run: this.id, ...meta });
  }

  get laps(): readonly LapEntry[] {
    return this.allLaps;
  }

  private push(line: object): void {
    this.lines.push(JSON.stringify(line));
  }

  private lane(lane: number): LaneState {
    let s = this.lanes.get(lane);
    if (!s) {
      s = { epoch: 0, seen: 0, pending: [], refusedBeforeStart: 0 };
      this.lanes.set(lane, s);
    }
    return s;
  }

  private ms(at: number): number {
    return Math.round(at - this.t0);
  }

  noteHit(e: LoggedPass): void {
    const hit: HitEntry = {
      lane: e.lane,
      gateId: e.gateId,
      gateLabel: e.gateLabel,
      gateKind: e.gateKind,
      ms: this.ms(e.at),
      cross: round3(e.confidence),
      lead: round3(e.r2),
    };
    if (isNumber(e.scores.before)) hit.before = round3(e.scores.before);
    if (isNumber(e.scores.after)) hit.after = round3(e.scores.after);
    if (e.via === 'temporal' || e.via === 'sequence') hit.via = e.via;
    this.lane(e.lane).pending.push(hit);
    this.push({ v: 1, kind: 'hit', run: this.id, ...hit });
  }

  noteReject(r: LoggedReject): void {
    this.rejects.push({ lane: r.lane, gateId: r.gateId, gateLabel: r.gateLabel, ms: this.ms(r.at), reason: r.reason });
  }

  // `epoch` counts the resets of the lane's lap timer: after a reset its lap
  // list starts again from the first lap, however long the old one was.
  noteLaps(lane: number, laps: readonly number[], epoch = 0): LapEntry[] {
    const s = this.lane(lane);
    if (epoch !== s.epoch || laps.length < s.seen) {
      if (epoch !== s.epoch) s.refusedBeforeStart = 0;
      s.epoch = epoch;
      s.seen = 0;
    }
    if (laps.length <= s.seen) return [];
    const added: LapEntry[] = [];
    for (let i = s.seen; i < laps.length; i++) {
      const rec: LapEntry = { lane, lap: i + 1, lapMs: Math.round(laps[i] as number), hits: s.pending, suspect: [], missing: [] };
      if (i === 0 && s.refusedBeforeStart > 0) rec.refusedBeforeStart = s.refusedBeforeStart;
      s.pending = [];
      this.allLaps.push(rec);
      added.push(rec);
    }
    s.seen = laps.length;
    const med = median(this.allLaps.map((l) => l.lapMs));
    for (const rec of added) {
      this.analyse(rec, med);
      this.push({
        v: 1, kind: 'lap', run: this.id, lane: rec.lane, lap: rec.lap, lapMs: rec.lapMs, hits: rec.hits,
        suspect: rec.suspect, missing: rec.missing, ...(rec.ratio !== undefined ? { ratio: rec.ratio } : {}),
      });
    }
    return added;
  }

  private analyse(rec: LapEntry, med: number): void {
    flagSuspectLap(rec, med, this.meta.gates.map((g) => g.label), this.meta.params.leadMargin);
    if (rec.refusedBeforeStart) rec.suspect.push(startUnseenText(rec.refusedBeforeStart));
  }

  // A pass of the lane the gate order refused before the lane's start was
  // seen (the caller knows when that is); counts towards its coming first lap.
  noteRefusedBeforeStart(lane: number, epoch = 0): void {
    const s = this.lane(lane);
    if (epoch !== s.epoch) {
      s.epoch = epoch;
      s.seen = 0;
      s.refusedBeforeStart = 0;
    }
    if (s.seen === 0) s.refusedBeforeStart += 1;
  }

  noteMissPeak(p: LoggedMissPeak): void {
    const key = `${p.lane}\u0000${p.gateId}`;
    const old = this.missPeaks.get(key);
    if (old && !(p.gap < old.gap)) return;
    const rec: MissPeakEntry = {
      lane: p.lane, gateId: p.gateId, gateLabel: p.gateLabel, ms: this.ms(p.at), cross: round3(p.cross), lead: round3(p.lead),
      why: p.why, crossThreshold: p.crossThreshold, leadMargin: p.leadMargin, gap: round3(p.gap),
    };
    if (p.seq) rec.seq = p.seq;
    this.missPeaks.set(key, rec);
  }

  drainLines(): string[] {
    const out = this.lines;
    this.lines = [];
    return out;
  }

  finish(date: Date, frameStats?: object): string[] {
    const med = median(this.allLaps.map((l) => l.lapMs));
    for (const rec of this.allLaps) this.analyse(rec, med);
    const suspects = this.allLaps.filter((l) => l.suspect.length > 0);
    const end: Record<string, unknown> = {
      v: 1,
      kind: 'end',
      at: date.toISOString(),
      run: this.id,
      medianMs: Math.round(med),
      laps: this.allLaps.length,
      suspectCount: suspects.length,
      suspects: suspects.map((l) => ({ lane: l.lane, lap: l.lap, lapMs: l.lapMs, ratio: l.ratio ?? null, reasons: l.suspect })),
      rejects: this.rejects.length,
      rejectDetail: this.rejects.slice(0, REJECT_DETAIL_LIMIT),
      missPeak: [...this.missPeaks.values()].sort((a, b) => a.gap - b.gap),
    };
    if (frameStats) end['frameStats'] = frameStats;
    this.push(end);
    return this.drainLines();
  }

  get suspectCount(): number {
    return this.allLaps.filter((l) => l.suspect.length > 0).length;
  }
}
