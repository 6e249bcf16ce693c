// What the controller makes of the module's per-frame JSON: the diagnostics
// the lane strips show, the events of accepted passes, and the closest a gate
// came to a pass in a run.
import type { GateFrame, GatePass, SequenceWindow } from '../judge/coreJson.ts';
import type { Discriminator, TrackSim } from '../common/track.ts';

export type SourceKind = 'camera' | 'file';

export interface Scores {
  before: number;
  cross: number;
  after: number;
}

export interface SimDiagnostics {
  ok: boolean;
  phase: string;
  scores: Scores;
  lead: number;
  elapsed: number;
  cooldownMs: number;
  templates: number;
  shapeMismatch: boolean;
  shapeNote: string;
  noSignal: boolean;
  ceilingBlock: 'before' | 'after' | null;
  temporal: boolean;
  sequence: boolean;
  sequenceWindow?: SequenceWindow;
}

// A pass as the page keeps it: its three scores gathered, and where it came from.
export interface GateEvent extends Omit<GatePass, 'before' | 'cross' | 'after'> {
  width: number; // equal to confidence
  scores: Scores;
  source: SourceKind;
  // "media" when the times are a stepped file's media times: such an event is
  // shown and logged but never set against the page clock (lap timer, race host).
  clock: 'page' | 'media';
}

export interface LiveGateStat {
  frames: number;
  qualified: number;
  entered: number;
  hits: number;
  rejected: number;
  ceiling: number;
  bestCross: number;
  bestLead: number;
  lastPhase: string;
}

export interface MissPeakSeq {
  before: number;
  beforeHits: number;
  crossHits: number;
  needBefore: number;
  needCross: number;
  peakCross: number;
  peakBefore: number;
  elapsedMs: number;
  windowMs: number;
}

export interface MissPeak {
  lane: number;
  gateId: string;
  gateLabel: string;
  at: number;
  cross: number;
  lead: number;
  why: string;
  crossThreshold: number;
  leadMargin: number;
  gap: number;
  seq?: MissPeakSeq;
}

export const MISS_PEAK_WINDOW = 0.15;

export const shapeNoteText = (templateCols: number, templateRows: number, cols: number, rows: number): string =>
  `模板 ${templateCols}×${templateRows}，当前画面 ${cols}×${rows}（已自动按画幅适配）`;

export function toSimDiagnostics(r: GateFrame): SimDiagnostics {
  const d: SimDiagnostics = {
    ok: r.ok,
    phase: r.phase,
    scores: { before: r.before, cross: r.cross, after: r.after },
    lead: r.lead,
    elapsed: r.elapsed,
    cooldownMs: r.cooldownMs,
    templates: r.templates,
    shapeMismatch: r.shape.mismatch,
    shapeNote: r.shape.mismatch ? shapeNoteText(r.shape.templateCols, r.shape.templateRows, r.shape.cols, r.shape.rows) : '',
    noSignal: r.noSignal,
    ceilingBlock: r.ceilingBlock,
    temporal: r.temporal,
    sequence: r.seq,
  };
  if (r.sequenceWindow) d.sequenceWindow = r.sequenceWindow;
  return d;
}

export function toGateEvent(p: GatePass, source: SourceKind, clock: 'page' | 'media'): GateEvent {
  return {
    seq: p.seq, lane: p.lane, gateId: p.gateId, gateLabel: p.gateLabel, gateKind: p.gateKind, at: p.at,
    detectedAt: p.detectedAt, confidence: p.confidence, width: p.confidence, r2: p.r2, samples: p.samples,
    scores: { before: p.before, cross: p.cross, after: p.after }, via: p.via, source, clock,
  };
}

export const newLiveGateStat = (): LiveGateStat => ({
  frames: 0, qualified: 0, entered: 0, hits: 0, rejected: 0, ceiling: 0, bestCross: -Infinity, bestLead: -Infinity,
  lastPhase: 'idle',
});

export function noteGateFrame(stat: LiveGateStat, d: SimDiagnostics): void {
  stat.frames += 1;
  if (d.ok) {
    stat.qualified += 1;
    if (d.scores.cross > stat.bestCross) stat.bestCross = d.scores.cross;
    if (d.lead > stat.bestLead) stat.bestLead = d.lead;
  }
  if (d.ceilingBlock) stat.ceiling += 1;
  if (d.phase === 'approaching' && stat.lastPhase !== 'approaching') stat.entered += 1;
  stat.lastPhase = d.phase;
}

export interface MissGate {
  id: string;
  label: string;
  discriminator?: Discriminator;
}

// The near miss of one frame, or null when the frame is not one.
export function missPeakOf(
  lane: number, gate: MissGate, p: TrackSim, d: SimDiagnostics, at: number,
): MissPeak | null {
  if (d.ok || d.noSignal || d.phase === 'cooldown' || d.sequence) return null;
  const L = p.useLearned && gate.discriminator ? gate.discriminator.threshold : null;
  // A model's score has a scale of its own: any finite score may come close,
  // and the window in similarity units does not apply to its gap.
  if (L !== null ? !Number.isFinite(d.scores.cross) : !(d.scores.cross >= 0)) return null;
  const base = { lane, gateId: gate.id, gateLabel: gate.label, at, cross: d.scores.cross, lead: d.lead };
  let peak: MissPeak | null = null;
  if (L !== null) {
    // A model's pass has no lead either.
    peak = { ...base, lead: 0, why: 'model', gap: L - d.scores.cross, crossThreshold: L, leadMargin: 0 };
  } else if (p.sequenceMode) {
    const m = p.seqBeforeThreshold - d.scores.before, c = p.seqCrossThreshold - d.scores.cross;
    let why = 'seq:hits', gap = 0;
    if (!(m <= 0 && c <= 0)) {
      if (Math.max(m, c) > MISS_PEAK_WINDOW) return null;
      why = m > 0 && c > 0 ? 'seq:before+cross' : m > 0 ? 'seq:before' : 'seq:cross';
      gap = Math.max(m, c);
    }
    const w = d.sequenceWindow;
    peak = {
      ...base, why, gap, crossThreshold: p.seqCrossThreshold, leadMargin: 0,
      seq: {
        before: d.scores.before, beforeHits: w?.beforeHits ?? 0, crossHits: w?.crossHits ?? 0,
        needBefore: p.seqBeforeFrames, needCross: p.seqCrossFrames, peakCross: w?.peakCross ?? -1,
        peakBefore: w?.peakBefore ?? 0, elapsedMs: w?.elapsedMs ?? 0, windowMs: p.sequenceWindowMs,
      },
    };
  } else if (d.ceilingBlock) {
    const side = d.ceilingBlock;
    const gap = side === 'before' ? d.scores.before - p.beforeCeiling : d.scores.after - p.afterCeiling;
    peak = { ...base, why: `ceiling:${side}`, gap, crossThreshold: p.crossThreshold, leadMargin: p.leadMargin };
  } else {
    const m = p.crossThreshold - d.scores.cross;
    const l = p.leadMargin - d.lead;
    if (m > MISS_PEAK_WINDOW) return null;
    const why = m > 0 && l > 0 ? 'cross+lead' : m > 0 ? 'cross' : 'lead';
    peak = { ...base, why, gap: Math.max(m, l), crossThreshold: p.crossThreshold, leadMargin: p.leadMargin };
  }
  return Number.isFinite(peak.gap) ? peak : null;
}
