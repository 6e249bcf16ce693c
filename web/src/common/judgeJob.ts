// The judge job package the page hands to the judge core module: one
// little-endian byte string with the regions, the lane viewports and, per
// judged gate, its texts, 29 parameters, templates and learned model. The
// module's own reader is the only authority on the format, so every count is
// written through one rounding, clamping helper and a value that would read
// differently from what was meant (a NaN threshold silently switching a gate
// off, a template whose grid is misshapen) never reaches the bytes.
import type { Signature } from './signature.ts';
import type { Discriminator, Gate, GateSim, Roi } from './track.ts';
import type { LaneViewport } from './viewports.ts';

export const JOB_MAGIC = 'QXJB';
export const JOB_VERSION = 2;

const U32_MAX = 0xffffffff;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const utf8 = new TextEncoder();

// The parameters one judged gate carries: the track-wide three, then the 26
// per-gate values (the gate's effective parameters).
export interface JudgeParams extends GateSim {
  cols: number;
  maxCrossMs: number;
  cooldownMs: number;
}

export interface JobVideo {
  width: number;
  height: number;
  fps: number;
  durationSec: number;
  path: string;
  pts?: readonly number[];
}

export interface JobGateSpec {
  lane: number;
  viewport?: Roi; // informative; the lane's entry in `viewports` is what is judged
  gate: Gate;
  params: JudgeParams;
}

export interface JudgeJobSpec {
  roi: Roi;
  altRoi: Roi | null;
  viewports: readonly LaneViewport[];
  gates: readonly JobGateSpec[];
  video?: JobVideo;
}

// A whole unsigned 32-bit count from any number: halves round upwards, the
// result is held to 0..2³²−1, and NaN counts as 0. The only way a count from
// outside reaches the package.
export function jobCount(v: number): number {
  if (!(v > 0)) return 0;
  if (v >= U32_MAX) return U32_MAX;
  return Math.floor(v + 0.5);
}

// A growable byte buffer, doubling until the next write fits.
export class JobWriter {
  private buf: ArrayBuffer;
  private bytes: Uint8Array;
  private view: DataView;
  private n = 0;

  constructor(initial = 1 << 16) {
    this.buf = new ArrayBuffer(Math.max(16, initial));
    this.bytes = new Uint8Array(this.buf);
    this.view = new DataView(this.buf);
  }

  get length(): number {
    return this.n;
  }

  clear(): void {
    this.n = 0;
  }

  private room(k: number): void {
    if (this.n + k <= this.buf.byteLength) return;
    let size = this.buf.byteLength * 2;
    while (size < this.n + k) size *= 2;
    const next = new ArrayBuffer(size);
    const bytes = new Uint8Array(next);
    bytes.set(this.bytes.subarray(0, this.n));
    this.buf = next;
    this.bytes = bytes;
    this.view = new DataView(next);
  }

  // setUint32 would wrap −1 and cut 31.6 without a word; a value like that
  // here is a bug in the caller, never something to write.
  u32(v: number): this {
    if (!Number.isInteger(v) || v < 0 || v > U32_MAX) throw new Error(`not an unsigned 32-bit count: ${v}`);
    this.room(4);
    this.view.setUint32(this.n, v, true);
    this.n += 4;
    return this;
  }

  f64(v: number): this {
    this.room(8);
    this.view.setFloat64(this.n, v, true);
    this.n += 8;
    return this;
  }

  f64Array(values: readonly number[] | Float64Array): this {
    const k = values.length;
    this.room(k * 8);
    if (LITTLE_ENDIAN) {
      const block = values instanceof Float64Array ? values : Float64Array.from(values);
      this.bytes.set(new Uint8Array(block.buffer, block.byteOffset, k * 8), this.n);
    } else {
      for (let i = 0; i < k; i++) this.view.setFloat64(this.n + i * 8, values[i] as number, true);
    }
    this.n += k * 8;
    return this;
  }

  str(s: string): this {
    const b = utf8.encode(s);
    return this.u32(b.length).raw(b);
  }

  raw(b: Uint8Array): this {
    this.room(b.length);
    this.bytes.set(b, this.n);
    this.n += b.length;
    return this;
  }

  rect(r: Roi): this {
    return this.f64(r.x).f64(r.y).f64(r.w).f64(r.h);
  }

  finish(): Uint8Array {
    return this.bytes.slice(0, this.n);
  }
}

// The parameters in package order with the form each is written in.
const PARAM_ORDER: ReadonlyArray<readonly [keyof JudgeParams, 'count' | 'flag' | 'float']> = [
  ['cols', 'count'],
  ['maxCrossMs', 'float'],
  ['cooldownMs', 'float'],
  ['crossThreshold', 'float'],
  ['leadMargin', 'float'],
  ['beforeCeiling', 'float'],
  ['afterCeiling', 'float'],
  ['exitMargin', 'float'],
  ['crossOffsetMs', 'float'],
  ['eventPeak', 'flag'],
  ['confirmFrames', 'count'],
  ['confirmContinuous', 'flag'],
  ['confirmWindowMs', 'float'],
  ['sequenceMode', 'flag'],
  ['sequenceCoexist', 'flag'],
  ['sequenceWindowMs', 'float'],
  ['seqBeforeFrames', 'count'],
  ['seqBeforeThreshold', 'float'],
  ['seqCrossFrames', 'count'],
  ['seqCrossThreshold', 'float'],
  ['seqCloseMs', 'float'],
  ['seqPeakDrop', 'float'],
  ['temporalFallback', 'flag'],
  ['temporalWindowMs', 'float'],
  ['temporalSideLead', 'float'],
  ['coarsePrefilter', 'flag'],
  ['competeMargin', 'float'],
  ['minCrossMs', 'float'],
  ['useLearned', 'flag'],
];

export const laneMissingMessage = (label: string, lane: number): string =>
  `门「${label}」的通道 ${lane} 不在 viewports 里`;
export const paramNotFiniteMessage = (label: string, name: string, value: unknown): string =>
  `门「${label}」的参数 ${name} 不是有限数值（${String(value)}），判定会话不建`;

function writeParams(w: JobWriter, label: string, p: JudgeParams): void {
  for (const [name, form] of PARAM_ORDER) {
    const v = p[name];
    if (form === 'flag') {
      // eventPeak is the cross peak only for the word cross (the reader wants exactly 1).
      w.u32(name === 'eventPeak' ? (v === 'cross' ? 1 : 0) : v ? 1 : 0);
      continue;
    }
    if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(paramNotFiniteMessage(label, name, v));
    if (form === 'count') w.u32(jobCount(v));
    else w.f64(v);
  }
}

// The core drops a template whose gray list is not its cols × rows grid when
// it sets a session up; the reader would instead take cols × rows values and
// misread everything after it, so such a template is left out here.
export function templateFitsGrid(s: Signature): boolean {
  return Number.isInteger(s.cols) && Number.isInteger(s.rows) && s.cols >= 1 && s.rows >= 1 &&
    s.cols <= U32_MAX && s.rows <= U32_MAX && Array.isArray(s.gray) && s.gray.length === s.cols * s.rows;
}

function writeSignatureList(w: JobWriter, list: readonly Signature[]): void {
  const kept = list.filter(templateFitsGrid);
  w.u32(kept.length);
  for (const s of kept) w.u32(s.cols).u32(s.rows).f64Array(s.gray);
}

function writeDiscriminator(w: JobWriter, d: Discriminator | undefined): void {
  if (!d) {
    w.u32(0);
    return;
  }
  w.u32(1).u32(jobCount(d.cols)).u32(jobCount(d.rows)).u32(d.weights.length).f64Array(d.weights);
  w.f64(d.threshold).f64(d.auc).u32(jobCount(d.positives)).u32(jobCount(d.negatives));
  if (d.roi) w.u32(1).rect(d.roi);
  else w.u32(0).rect({ x: 0, y: 0, w: 0, h: 0 });
}

// Builds the package for one session. Throws with a message for the user when
// a gate's lane has no viewport or a parameter is not a finite number.
export function buildJudgeJob(spec: JudgeJobSpec): Uint8Array {
  const w = new JobWriter();
  const video = spec.video;
  w.raw(utf8.encode(JOB_MAGIC)).u32(JOB_VERSION);
  w.f64(video?.width ?? 0).f64(video?.height ?? 0).f64(video?.fps ?? 0).f64(video?.durationSec ?? 0);
  w.str(video?.path ?? '');
  w.rect(spec.roi);
  if (spec.altRoi) w.u32(1).rect(spec.altRoi);
  else w.u32(0).rect({ x: 0, y: 0, w: 0, h: 0 });
  w.u32(spec.viewports.length);
  for (const v of spec.viewports) w.u32(jobCount(v.lane)).rect(v.viewport);
  const pts = video?.pts ?? [];
  w.u32(pts.length).f64Array(pts);
  w.u32(spec.gates.length);

  // A gate judged in four lanes carries the same templates four times: build
  // them once per gate record.
  const scratch = new JobWriter(1 << 20);
  const templateBytes = new Map<Gate, Uint8Array>();
  for (const entry of spec.gates) {
    const { gate } = entry;
    const index = spec.viewports.findIndex((v) => v.lane === entry.lane);
    if (index < 0) throw new Error(laneMissingMessage(gate.label, entry.lane));
    w.u32(jobCount(entry.lane)).u32(index).str(gate.id).str(gate.label).str(gate.kind);
    writeParams(w, gate.label, entry.params);
    let body = templateBytes.get(gate);
    if (!body) {
      scratch.clear();
      writeSignatureList(scratch, gate.signatures.before);
      writeSignatureList(scratch, gate.signatures.cross);
      writeSignatureList(scratch, gate.signatures.after);
      writeDiscriminator(scratch, gate.discriminator);
      body = scratch.finish();
      templateBytes.set(gate, body);
    }
    w.raw(body);
  }
  return w.finish();
}
