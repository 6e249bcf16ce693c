// The debug log: a JSON Lines trace of every judged gate's state changes,
// near misses, order rejections and performance, buffered and written in
// batches through one chained write. Pure: the caller hands in its clock and
// the write.
import { logDay } from './judgeLog.ts';
import { effectiveSim, type Gate, type TrackSim } from '../common/track.ts';

export const NEAR_CROSS_GAP = 0.15;
export const NEAR_LEAD_GAP = 0.05;
export const NEAR_INTERVAL_MS = 400;
export const FLUSH_LINES = 400;
export const FLUSH_INTERVAL_MS = 2000;
export const PERF_INTERVAL_MS = 5000;

export const debugLogFileName = (date: Date): string => `debug-${logDay(date)}.log`;

// Scores and leads in the trace: 3 decimals, −1 for what is not a number.
export const diagRound3 = (v: number): number => (Number.isFinite(v) ? Math.round(v * 1000) / 1000 : -1);

export interface DiagParams {
  crossThreshold: number;
  leadMargin: number;
  beforeCeiling: number;
  afterCeiling: number;
  exitMargin: number;
  maxCrossMs: number;
  cooldownMs: number;
  cols: number;
  [key: string]: number | boolean | string;
}

const DIAG_PARAM_KEYS = [
  'crossThreshold', 'leadMargin', 'beforeCeiling', 'afterCeiling', 'exitMargin', 'maxCrossMs', 'cooldownMs', 'cols',
  'temporalFallback', 'sequenceMode', 'sequenceCoexist', 'sequenceWindowMs', 'seqBeforeFrames', 'seqBeforeThreshold',
  'seqCrossFrames', 'seqCrossThreshold', 'seqCloseMs', 'seqPeakDrop', 'coarsePrefilter', 'competeMargin', 'minCrossMs',
  'useLearned',
] as const;

// The parameter table: gate id → its effective parameters.
export function diagParamsOf(gates: readonly Gate[], sim: TrackSim): Map<string, DiagParams> {
  const table = new Map<string, DiagParams>();
  for (const g of gates) {
    const eff = effectiveSim(g, sim) as unknown as Record<string, number | boolean | string>;
    const p: Record<string, number | boolean | string> = {};
    for (const k of DIAG_PARAM_KEYS) p[k] = eff[k] as number | boolean | string;
    table.set(g.id, p as DiagParams);
  }
  return table;
}

export interface DiagStartInput {
  at: Date;
  source: string;
  track: string;
  lanes: readonly number[];
  aspect: string;
  dualAspect: boolean;
  gateOrder: string;
  gates: readonly Gate[]; // the judged track's enabled gates
  sim: TrackSim;
  params: ReadonlyMap<string, DiagParams>;
}

export function diagStartInfo(input: DiagStartInput): Record<string, unknown> {
  const s = input.sim;
  return {
    at: input.at.toISOString(),
    build: 'release',
    source: input.source,
    track: input.track.trim() || '未命名赛道',
    laneCount: input.lanes.length,
    lanes: [...input.lanes],
    aspect: input.aspect,
    dualAspect: input.dualAspect,
    gateOrder: input.gateOrder,
    gates: input.gates.map((g) => ({
      id: g.id,
      label: g.label,
      kind: g.kind,
      params: input.params.get(g.id) ?? {
        crossThreshold: s.crossThreshold, leadMargin: s.leadMargin, beforeCeiling: s.beforeCeiling,
        afterCeiling: s.afterCeiling, exitMargin: s.exitMargin, maxCrossMs: s.maxCrossMs, cooldownMs: s.cooldownMs, cols: s.cols,
      },
      templates: { before: g.signatures.before.length, cross: g.signatures.cross.length, after: g.signatures.after.length },
    })),
  };
}

export interface DiagFrame {
  t: number; // frame time, page clock
  lane: number;
  gateId: string;
  gateLabel: string;
  params: DiagParams;
  scores: { before: number; cross: number; after: number };
  lead: number;
  phase: string;
  ok: boolean;
  noSignal: boolean;
}

export interface DiagReject {
  detectedAt: number;
  lane: number;
  gateId: string;
  gateLabel: string;
  expected: string;
  reason: string;
  scores: { before: number; cross: number; after: number };
  lead: number;
  phase: string;
}

export interface DiagPerf {
  fps?: number;
  dropped?: number;
  processed?: number;
  costMs?: number;
  gapMaxMs?: number;
  gapP95Ms?: number;
  overrunFrames?: number;
  lanes: number;
}

export interface DebugLogOptions {
  fileName: string;
  write: (fileName: string, text: string) => Promise<unknown>;
  now: () => number; // page clock, ms
}

interface GateTrace {
  lastPhase: string | null;
  lastNoSignal: boolean | null;
  lastNearAt: number;
  peak: {
    lane: number;
    gateId: string;
    gateLabel: string;
    params: DiagParams;
    frames: number;
    okFrames: number;
    maxCross: number;
    maxCrossAt: number;
    maxLead: number;
    bestMissGap: number;
    nearCount: number;
    phases: string[];
  };
}

export class DebugLogWriter {
  readonly fileName: string;
  private readonly write: DebugLogOptions['write'];
  private readonly now: () => number;
  private readonly start: number;
  private lines: string[] = [];
  private chain: Promise<unknown> = Promise.resolve();
  private lastFlush: number;
  private closed = false;
  private readonly gates = new Map<string, GateTrace>();

  constructor(info: Record<string, unknown>, options: DebugLogOptions) {
    this.fileName = options.fileName;
    this.write = options.write;
    this.now = options.now;
    this.start = this.now();
    this.lastFlush = this.start;
    this.add({ kind: 'diag-start', ...info });
  }

  get pendingLines(): number {
    return this.lines.length;
  }

  get elapsedMs(): number {
    return Math.round(this.now() - this.start);
  }

  private add(line: object): void {
    this.lines.push(JSON.stringify({ v: 1, ...line }));
  }

  private trace(f: DiagFrame): GateTrace {
    const key = `${f.lane}\u0000${f.gateId}`;
    let g = this.gates.get(key);
    if (!g) {
      g = {
        lastPhase: null, lastNoSignal: null, lastNearAt: -Infinity,
        peak: {
          lane: f.lane, gateId: f.gateId, gateLabel: f.gateLabel, params: f.params, frames: 0, okFrames: 0,
          maxCross: -1, maxCrossAt: 0, maxLead: 0, bestMissGap: Infinity, nearCount: 0, phases: [],
        },
      };
      this.gates.set(key, g);
    }
    return g;
  }

  frame(f: DiagFrame): void {
    if (this.closed) return;
    const written = this.lines.length;
    const g = this.trace(f);
    const p = g.peak;
    const ms = this.elapsedMs;
    const cross = diagRound3(f.scores.cross), before = diagRound3(f.scores.before), after = diagRound3(f.scores.after);
    const lead = diagRound3(f.lead);
    p.frames++;
    if (f.ok) p.okFrames++;
    if (!f.noSignal && f.scores.cross > p.maxCross) {
      p.maxCross = cross;
      p.maxCrossAt = ms;
    }
    if (f.lead > p.maxLead) p.maxLead = lead;
    const base = { ms, lane: f.lane, gate: f.gateId, label: f.gateLabel };
    if (f.phase !== g.lastPhase) {
      this.add({ kind: 'state', ...base, from: g.lastPhase ?? 'none', to: f.phase, cross, before, after, lead, ok: f.ok });
      const step = `${g.lastPhase ?? '-'}>${f.phase}`;
      if (!p.phases.includes(step)) p.phases.push(step);
      g.lastPhase = f.phase;
    }
    if (f.noSignal !== g.lastNoSignal) {
      this.add({ kind: 'signal', ...base, noSignal: f.noSignal });
      g.lastNoSignal = f.noSignal;
    }
    if (!f.noSignal && !f.ok && f.phase === 'idle') {
      const c = f.params.crossThreshold - f.scores.cross;
      const l = f.params.leadMargin - f.lead;
      if (c <= NEAR_CROSS_GAP || l <= NEAR_LEAD_GAP) {
        const gap = Math.max(c, l);
        if (gap < p.bestMissGap) p.bestMissGap = diagRound3(gap);
        if (f.t - g.lastNearAt >= NEAR_INTERVAL_MS) {
          g.lastNearAt = f.t;
          p.nearCount++;
          this.add({
            kind: 'near', ...base, cross, before, after, lead,
            needCross: f.params.crossThreshold, needLead: f.params.leadMargin,
            why: c > 0 && l > 0 ? 'cross+lead' : c > 0 ? 'cross' : 'lead',
            crossGap: diagRound3(c), leadGap: diagRound3(l),
          });
        }
      }
    }
    // The flush clock is only looked at when the frame wrote something.
    if (this.lines.length > written) this.maybeFlush();
  }

  reject(r: DiagReject): void {
    if (this.closed) return;
    this.add({
      kind: 'reject', ms: Math.round(r.detectedAt - this.start), lane: r.lane, gate: r.gateId, label: r.gateLabel,
      expected: r.expected, reason: r.reason, cross: diagRound3(r.scores.cross), before: diagRound3(r.scores.before),
      after: diagRound3(r.scores.after), lead: diagRound3(r.lead), phase: r.phase,
    });
    this.maybeFlush();
  }

  perf(r: DiagPerf): void {
    if (this.closed) return;
    const line: Record<string, unknown> = { kind: 'perf', ms: this.elapsedMs };
    for (const k of ['fps', 'dropped', 'processed', 'costMs', 'gapMaxMs', 'gapP95Ms', 'overrunFrames'] as const) {
      const v = r[k];
      if (typeof v === 'number' && Number.isFinite(v)) line[k] = v;
    }
    line['lanes'] = r.lanes;
    this.add(line);
  }

  // `at`: the wall-clock time of the end line.
  finish(frameStats: object | undefined, at: Date): Promise<unknown> {
    if (this.closed) return this.chain;
    this.closed = true;
    const traces = [...this.gates.values()].sort(
      (a, b) => a.peak.lane - b.peak.lane || (a.peak.gateId < b.peak.gateId ? -1 : a.peak.gateId > b.peak.gateId ? 1 : 0));
    for (const { peak: p } of traces) {
      this.add({
        kind: 'peak', lane: p.lane, gate: p.gateId, label: p.gateLabel, frames: p.frames, okFrames: p.okFrames,
        maxCross: p.maxCross, maxCrossAtMs: p.maxCrossAt, maxLead: p.maxLead,
        bestMissGap: Number.isFinite(p.bestMissGap) ? p.bestMissGap : null, nearCount: p.nearCount,
        phases: p.phases.join(','), needCross: p.params.crossThreshold, needLead: p.params.leadMargin,
      });
    }
    const end: Record<string, unknown> = { kind: 'diag-end', at: at.toISOString(), ms: this.elapsedMs, gates: traces.length };
    if (frameStats) end['frameStats'] = frameStats;
    this.add(end);
    return this.send();
  }

  private due(): boolean {
    return this.lines.length >= FLUSH_LINES || this.now() - this.lastFlush >= FLUSH_INTERVAL_MS;
  }

  maybeFlush(): void {
    if (this.due()) this.send();
  }

  flush(force = false): Promise<unknown> {
    if (!force && !this.due()) return this.chain;
    return this.send();
  }

  private send(): Promise<unknown> {
    this.lastFlush = this.now();
    if (this.lines.length === 0) return this.chain;
    const text = `${this.lines.join('\n')}\n`;
    this.lines = [];
    const file = this.fileName;
    this.chain = this.chain.then(() => this.write(file, text)).catch(() => undefined);
    return this.chain;
  }
}
