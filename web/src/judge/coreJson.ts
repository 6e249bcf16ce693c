// The two JSON documents the judge core module reports: `SessionInfo` once per session
// and `FrameResult` per pushed frame. The module writes NaN and infinities as
// null; every number read here turns such a null into NaN, never into 0, so a
// missing score cannot pass for a real one.
import type { Roi } from '../common/track.ts';

export type CorePhase = 'idle' | 'approaching' | 'cooldown';
export type PassVia = 'instant' | 'sequence' | 'temporal';

export interface SessionGateInfo {
  index: number;
  lane: number;
  id: string;
  label: string;
  kind: string;
  viewport: Roi;
  useLearned: boolean;
  learnedReady: boolean;
  templates: number;
}

export interface SessionInfo {
  roi: Roi;
  altRoi: Roi | null;
  gates: SessionGateInfo[];
}

export interface FrameShape {
  mismatch: boolean;
  templateCols: number;
  templateRows: number;
  cols: number;
  rows: number;
}

export interface SequenceWindow {
  open: boolean;
  beforeHits: number;
  crossHits: number;
  needBefore: number;
  needCross: number;
  elapsedMs: number;
  peakCross: number;
  peakBefore: number;
}

export interface GateFrame {
  gate: number;
  lane: number;
  before: number;
  cross: number;
  after: number;
  lead: number;
  elapsed: number;
  cooldownMs: number;
  phase: CorePhase;
  ok: boolean;
  seq: boolean;
  temporal: boolean;
  noSignal: boolean;
  templates: number;
  ceilingBlock: 'before' | 'after' | null;
  shape: FrameShape;
  sequenceWindow: SequenceWindow | null;
}

export interface GatePass {
  seq: number;
  lane: number;
  gateId: string;
  gateLabel: string;
  gateKind: string;
  at: number;
  detectedAt: number;
  confidence: number;
  r2: number;
  samples: number;
  before: number;
  cross: number;
  after: number;
  via: PassVia;
}

export interface FrameResult {
  frames: GateFrame[];
  events: GatePass[];
}

type Obj = Record<string, unknown>;

const obj = (v: unknown): Obj => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);
const bool = (v: unknown): boolean => v === true;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function rect(v: unknown): Roi {
  if (Array.isArray(v)) return { x: num(v[0]), y: num(v[1]), w: num(v[2]), h: num(v[3]) };
  const o = obj(v);
  return { x: num(o.x), y: num(o.y), w: num(o.w), h: num(o.h) };
}

export function readSessionInfo(json: string): SessionInfo {
  const o = obj(JSON.parse(json));
  return {
    roi: rect(o.roi),
    altRoi: o.altRoi === null || o.altRoi === undefined ? null : rect(o.altRoi),
    gates: list(o.gates).map((g0) => {
      const g = obj(g0);
      return {
        index: num(g.index),
        lane: num(g.lane),
        id: text(g.id),
        label: text(g.label),
        kind: text(g.kind),
        viewport: rect(g.viewport),
        useLearned: bool(g.useLearned),
        learnedReady: bool(g.learnedReady),
        templates: num(g.templates),
      };
    }),
  };
}

function readFrame(v: unknown): GateFrame {
  const f = obj(v);
  const shape = obj(f.shape);
  const block = f.ceilingBlock;
  let sequenceWindow: SequenceWindow | null = null;
  if (f.sequenceWindow !== null && typeof f.sequenceWindow === 'object') {
    const w = obj(f.sequenceWindow);
    sequenceWindow = {
      open: bool(w.open),
      beforeHits: num(w.beforeHits),
      crossHits: num(w.crossHits),
      needBefore: num(w.needBefore),
      needCross: num(w.needCross),
      elapsedMs: num(w.elapsedMs),
      peakCross: num(w.peakCross),
      peakBefore: num(w.peakBefore),
    };
  }
  return {
    gate: num(f.gate),
    lane: num(f.lane),
    before: num(f.before),
    cross: num(f.cross),
    after: num(f.after),
    lead: num(f.lead),
    elapsed: num(f.elapsed),
    cooldownMs: num(f.cooldownMs),
    phase: (text(f.phase) || 'idle') as CorePhase,
    ok: bool(f.ok),
    seq: bool(f.seq),
    temporal: bool(f.temporal),
    noSignal: bool(f.noSignal),
    templates: num(f.templates),
    ceilingBlock: block === 'before' || block === 'after' ? block : null,
    shape: {
      mismatch: bool(shape.mismatch),
      templateCols: num(shape.templateCols),
      templateRows: num(shape.templateRows),
      cols: num(shape.cols),
      rows: num(shape.rows),
    },
    sequenceWindow,
  };
}

function readPass(v: unknown): GatePass {
  const e = obj(v);
  return {
    seq: num(e.seq),
    lane: num(e.lane),
    gateId: text(e.gateId),
    gateLabel: text(e.gateLabel),
    gateKind: text(e.gateKind),
    at: num(e.at),
    detectedAt: num(e.detectedAt),
    confidence: num(e.confidence),
    r2: num(e.r2),
    samples: num(e.samples),
    before: num(e.before),
    cross: num(e.cross),
    after: num(e.after),
    via: (text(e.via) || 'instant') as PassVia,
  };
}

export function readFrameResult(json: string): FrameResult {
  const o = obj(JSON.parse(json));
  return { frames: list(o.frames).map(readFrame), events: list(o.events).map(readPass) };
}
