// The track as the page holds it: gates with their templates, parameters and
// learned models, sample pools and cross marks, plus the defaults, labels and
// small gate-list operations shared by the page.
import type { Signature } from './signature.ts';

export type GateKind = 'start' | 'finish' | 'both' | 'middle';
export type Phase = 'before' | 'cross' | 'after';
export type Aspect = '16:9' | '4:3';
export type GateOrder = 'strict' | 'free';
export type EventPeak = 'lead' | 'cross';

export const GATE_KINDS: readonly GateKind[] = ['start', 'finish', 'both', 'middle'];
export const SAMPLE_PHASES: readonly Phase[] = ['before', 'cross', 'after'];
export const DEVICE_CONFIG_VERSION = 6;
export const TRACK_FILE_VERSION = 13;

export const GATE_KIND_LABELS: Record<GateKind, string> = {
  start: '起点',
  finish: '终点',
  both: '起点+终点',
  middle: '障碍门',
};
export const GATE_ORDER_LABELS: Record<GateOrder, string> = { strict: '顺序过门', free: '无序过门' };
export const EVENT_PEAK_VALUES: readonly EventPeak[] = ['lead', 'cross'];
export const EVENT_PEAK_LABELS: Record<EventPeak, string> = { lead: '领先量最大', cross: '穿门分最高' };

// The 26 per-gate parameters in their file order.
export interface GateSim {
  crossThreshold: number;
  leadMargin: number;
  beforeCeiling: number;
  afterCeiling: number;
  exitMargin: number;
  crossOffsetMs: number;
  eventPeak: EventPeak;
  confirmFrames: number;
  confirmContinuous: boolean;
  confirmWindowMs: number;
  sequenceMode: boolean;
  sequenceCoexist: boolean;
  sequenceWindowMs: number;
  seqBeforeFrames: number;
  seqBeforeThreshold: number;
  seqCrossFrames: number;
  seqCrossThreshold: number;
  seqCloseMs: number;
  seqPeakDrop: number;
  temporalFallback: boolean;
  temporalWindowMs: number;
  temporalSideLead: number;
  coarsePrefilter: boolean;
  competeMargin: number;
  minCrossMs: number;
  useLearned: boolean;
}

export interface TrackSim extends GateSim {
  cols: number;
  maxCrossMs: number;
  cooldownMs: number;
  learnCrossSeconds: number;
  learnSideSeconds: number;
  learnSideMaxFrames: number;
}

// One row of the parameter table for a number: default, range, and whether
// the page rounds it after clamping.
interface NumberField {
  kind: 'number';
  def: number;
  min: number;
  max: number;
  rounded: boolean;
}
interface FlagField {
  kind: 'flag';
  def: boolean;
}
interface PeakField {
  kind: 'peak';
  def: EventPeak;
}
export type GateField = NumberField | FlagField | PeakField;

const num = (def: number, min: number, max: number, rounded = false): NumberField => ({ kind: 'number', def, min, max, rounded });
const flag = (def: boolean): FlagField => ({ kind: 'flag', def });

export const GATE_SIM_FIELDS: ReadonlyArray<readonly [keyof GateSim, GateField]> = [
  ['crossThreshold', num(0.55, 0.1, 0.98)],
  ['leadMargin', num(0.06, 0, 0.6)],
  ['beforeCeiling', num(1, 0.2, 1)],
  ['afterCeiling', num(1, 0.2, 1)],
  ['exitMargin', num(0.04, 0, 0.6)],
  ['crossOffsetMs', num(0, -500, 500)],
  ['eventPeak', { kind: 'peak', def: 'lead' }],
  ['confirmFrames', num(2, 1, 10, true)],
  ['confirmContinuous', flag(true)],
  ['confirmWindowMs', num(150, 50, 1000, true)],
  ['sequenceMode', flag(false)],
  ['sequenceCoexist', flag(false)],
  ['sequenceWindowMs', num(600, 100, 3000, true)],
  ['seqBeforeFrames', num(3, 1, 10, true)],
  ['seqBeforeThreshold', num(0.7, 0.1, 1)],
  ['seqCrossFrames', num(2, 1, 10, true)],
  ['seqCrossThreshold', num(0.6, 0.1, 1)],
  ['seqCloseMs', num(200, 50, 1000, true)],
  ['seqPeakDrop', num(0.03, 0, 0.2)],
  ['temporalFallback', flag(false)],
  ['temporalWindowMs', num(1500, 800, 3000, true)],
  ['temporalSideLead', num(0.015, 0.005, 0.08)],
  ['coarsePrefilter', flag(false)],
  ['competeMargin', num(0, 0, 0.3)],
  ['minCrossMs', num(0, 0, 1000, true)],
  ['useLearned', flag(false)],
];

export interface Roi {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Discriminator {
  cols: number;
  rows: number;
  weights: number[];
  threshold: number;
  auc: number;
  positives: number;
  negatives: number;
  roi?: Roi;
}

export interface TemplateSet {
  before: Signature[];
  cross: Signature[];
  after: Signature[];
}

export interface Gate {
  id: string;
  label: string;
  kind: GateKind;
  enabled: boolean;
  signatures: TemplateSet;
  sim: GateSim;
  discriminator?: Discriminator;
}

export interface PoolSample {
  phase: Phase;
  setIndex: number;
  signature: Signature;
  thumb?: string;
  videoId?: string;
  videoPath?: string;
  cacheId?: string;
  mediaTime?: number;
  gapSeconds?: number;
}

export interface CrossMark {
  videoName?: string;
  videoPath?: string;
  cacheId?: string;
  setIndex?: number;
  mediaTime: number;
  signature: Signature;
  thumb?: string;
  markedAt?: number;
}

export type SamplePools = Record<string, PoolSample[]>;
export type CrossMarks = Record<string, CrossMark[]>;

export interface Track {
  version: number;
  name: string;
  savedAt: number;
  gates: Gate[];
  sim: TrackSim;
  samples: SamplePools;
  crossMarks: CrossMarks;
  aspect?: Aspect;
  gateOrder: GateOrder;
  timingGatePriority: boolean;
  dualAspect: boolean;
  learnGapSeconds: number;
  roi?: Roi;
}

export function defaultGateSim(): GateSim {
  const sim: Record<string, unknown> = {};
  for (const [key, field] of GATE_SIM_FIELDS) sim[key] = field.def;
  return sim as unknown as GateSim;
}

export function defaultTrackSim(): TrackSim {
  return {
    ...defaultGateSim(),
    cols: 32,
    maxCrossMs: 1200,
    cooldownMs: 800,
    learnCrossSeconds: 0.1,
    learnSideSeconds: 0.9,
    learnSideMaxFrames: 40,
  };
}

export const emptyTemplateSet = (): TemplateSet => ({ before: [], cross: [], after: [] });

export function newGate(id: string, label: string, kind: GateKind, enabled = false): Gate {
  return { id, label, kind, enabled, signatures: emptyTemplateSet(), sim: defaultGateSim() };
}

export const defaultGates = (): Gate[] => [newGate('gate-start', '起点', 'start', true)];

export const gateKindLabel = (kind: string): string => GATE_KIND_LABELS[kind as GateKind] ?? kind;
export const gateOrderLabel = (order: string): string => GATE_ORDER_LABELS[order as GateOrder] ?? order;

export function templateFrameCount(gates: readonly Gate[]): number {
  let n = 0;
  for (const g of gates) n += g.signatures.before.length + g.signatures.cross.length + g.signatures.after.length;
  return n;
}

// The track sim overlaid key by key with the gate's own parameters.
export function effectiveSim(gate: { sim?: Partial<GateSim> | null }, trackSim: TrackSim): TrackSim {
  if (!gate.sim) return trackSim;
  return { ...trackSim, ...gate.sim };
}

export function moveGateInList(gates: Gate[], id: string, offset: number): boolean {
  const from = gates.findIndex((g) => g.id === id);
  if (from < 0) return false;
  const to = from + offset;
  if (!Number.isInteger(to) || to < 0 || to >= gates.length) return false;
  const [gate] = gates.splice(from, 1);
  gates.splice(to, 0, gate as Gate);
  return true;
}

// Only the first gate may be both start and finish.
export function demoteExtraBothGates(gates: Gate[]): string[] {
  const labels: string[] = [];
  gates.forEach((g, i) => {
    if (i > 0 && g.kind === 'both') {
      g.kind = 'middle';
      labels.push(g.label);
    }
  });
  return labels;
}

// Ids no gate of the list carries: the clock's milliseconds, stepped on
// while taken, so two gates added or copied within one millisecond still
// differ. The one maker for new gates and copies, wherever they are made.
export function freshGateId(gates: readonly Gate[], nowMs: number): string {
  const taken = new Set(gates.map((g) => g.id));
  let t = Math.floor(nowMs);
  while (taken.has(`gate-${t}`)) t += 1;
  return `gate-${t}`;
}

export function freshCopyId(gates: readonly Gate[], nowMs: number): string {
  const taken = new Set(gates.map((g) => g.id));
  let t = Math.floor(nowMs);
  while (taken.has(`gate-${t}-${gates.length}`)) t += 1;
  return `gate-${t}-${gates.length}`;
}
