// A small test-side driver of the judge core module: extraction, similarity
// and a one-gate session whose cross list holds the given templates, so the
// page's scores can be set beside the module's own.
import { readFileSync } from 'node:fs';
import { JobWriter } from '../../../src/common/judgeJob.ts';
import type { PixelRect, RgbaFrame, Signature } from '../../../src/common/signature.ts';
import { coreWasmPath } from './native.ts';

interface Exports {
  memory: WebAssembly.Memory;
  qx_alloc(size: number): number;
  qx_free(addr: number, size: number): void;
  qx_session_new(job: number, length: number): number;
  qx_session_push(h: number, px: number, len: number, w: number, hgt: number, t: number): number;
  qx_session_result(h: number): number;
  qx_session_free(h: number): void;
  qx_extract_signature(
    px: number, len: number, w: number, h: number,
    x: number, y: number, rw: number, rh: number, cols: number, out: number, capacity: number,
  ): number;
  qx_signature_similarity(a: number, b: number, n: number): number;
}

// One gate in lane 1 judging `viewport` with the whole viewport as its region;
// the templates are its cross list, the prefilter off. Written field by field
// rather than by the page's package builder, which refuses the NaN and
// degenerate regions this test feeds on purpose.
function oneGateJob(viewport: PixelRect, cols: number, cross: readonly Signature[]): Uint8Array {
  const body = new JobWriter().raw(new TextEncoder().encode('QXJB')).u32(2).f64(0).f64(0).f64(0).f64(0).str('')
    .f64Array([0, 0, 1, 1]).u32(0).f64Array([0, 0, 0, 0])
    .u32(1).u32(1).f64Array([viewport.x, viewport.y, viewport.w, viewport.h])
    .u32(0)
    .u32(1).u32(1).u32(0).str('g').str('门').str('middle');
  body.u32(cols).f64(1200).f64(800);
  // crossThreshold .. crossOffsetMs, eventPeak, confirmFrames, confirmContinuous
  body.f64(2).f64(0.08).f64(0.6).f64(0.6).f64(0.05).f64(0).u32(0).u32(1).u32(0);
  body.f64(300).u32(0).u32(0).f64(600).u32(2).f64(0.5).u32(2).f64(0.5).f64(200).f64(0.1);
  body.u32(0).f64(500).f64(0.1).u32(0).f64(0).f64(0).u32(0);
  body.u32(0);
  body.u32(cross.length);
  for (const t of cross) {
    body.u32(t.cols).u32(t.rows).f64Array(t.gray);
  }
  body.u32(0);
  body.u32(0);
  return body.finish();
}

export class CoreModule {
  private readonly qx: Exports;

  constructor() {
    const mod = new WebAssembly.Module(readFileSync(coreWasmPath()));
    this.qx = new WebAssembly.Instance(mod, {}).exports as unknown as Exports;
  }

  private bytes(): Uint8Array {
    return new Uint8Array(this.qx.memory.buffer);
  }

  private copyIn(data: Uint8Array): number {
    const addr = this.qx.qx_alloc(data.length);
    this.bytes().set(data, addr);
    return addr;
  }

  private floatsIn(values: readonly number[]): number {
    const b = new Uint8Array(new Float64Array(values).buffer);
    return this.copyIn(b);
  }

  // `capacity`: the most values the caller expects.
  extract(frame: RgbaFrame, r: PixelRect, cols: number, capacity: number): number[] {
    const px = this.copyIn(frame.data instanceof Uint8Array ? frame.data : new Uint8Array(frame.data));
    const out = this.qx.qx_alloc(capacity * 8);
    const n = this.qx.qx_extract_signature(
      px, frame.data.length, frame.width, frame.height, r.x, r.y, r.w, r.h, cols, out, capacity);
    const values = Array.from(new Float64Array(this.qx.memory.buffer.slice(out, out + n * 8)));
    this.qx.qx_free(out, capacity * 8);
    this.qx.qx_free(px, frame.data.length);
    return values;
  }

  similarity(a: readonly number[], b: readonly number[]): number {
    const pa = this.floatsIn(a), pb = this.floatsIn(b);
    const s = this.qx.qx_signature_similarity(pa, pb, a.length);
    this.qx.qx_free(pa, a.length * 8);
    this.qx.qx_free(pb, b.length * 8);
    return s;
  }

  // The cross score the module reports for one frame, and its no-signal flag.
  crossScore(
    frame: RgbaFrame,
    viewport: PixelRect,
    cols: number,
    templates: readonly Signature[],
  ): { cross: number | null; noSignal: boolean } {
    const job = oneGateJob(viewport, cols, templates);
    const jobAddr = this.copyIn(job);
    const h = this.qx.qx_session_new(jobAddr, job.length);
    this.qx.qx_free(jobAddr, job.length);
    if (!h) throw new Error('the module refused the package');
    const data = frame.data instanceof Uint8Array ? frame.data : new Uint8Array(frame.data);
    const px = this.copyIn(data);
    const n = this.qx.qx_session_push(h, px, data.length, frame.width, frame.height, 0);
    const text = new TextDecoder().decode(this.bytes().slice(this.qx.qx_session_result(h), this.qx.qx_session_result(h) + n));
    this.qx.qx_free(px, data.length);
    this.qx.qx_session_free(h);
    const result = JSON.parse(text) as { frames: Array<{ cross: number | null; noSignal: boolean }> };
    const first = result.frames[0];
    if (!first) throw new Error(`no gate frame in ${text}`);
    return { cross: first.cross, noSignal: first.noSignal };
  }
}
