// A decoder's own planes turned into RGBA by the judge core's conversion, the
// one the command-line tool applies to ffmpeg's planes, so a frame gives the
// same bytes in the page as there. Two blocks of module memory (the planes
// and the RGBA) are kept and reused while the frame size stays the same.
import type { ColourTags } from '../common/colourTags.ts';
import type { RgbaFrame } from '../common/signature.ts';
import type { CoreExports, JudgeCore } from './judgeCore.ts';

// The core's plane layouts, by the `VideoFrame` format names that carry them.
export const CORE_LAYOUTS: Readonly<Record<string, number>> = { I420: 0, I422: 1, I444: 2, NV12: 3 };
const MATRICES = { bt601: 0, bt709: 1, bt2020: 2 } as const;

export interface PlaneLayout {
  offset: number;
  stride: number;
}

// One picture's planes as copied out of a frame: the bytes and where each plane lies.
export interface Planes {
  format: string;
  width: number;
  height: number;
  bytes: Uint8Array;
  layout: PlaneLayout[];
}

export const YUV_ALLOC_FAILED = '分配画面转换内存失败';
export const YUV_REFUSED = '判定核心拒绝转换这幅画面';

export class YuvPixels {
  private generation = 0;
  private source = { addr: 0, length: 0 };
  private out = { addr: 0, length: 0 };

  constructor(private readonly core: JudgeCore) {}

  // `into`: a buffer of width × height × 4 bytes to fill (reused by a caller
  // that is done with the previous frame); a new one otherwise.
  convert(p: Planes, tags: ColourTags, into?: Uint8Array): RgbaFrame {
    const layout = CORE_LAYOUTS[p.format];
    if (layout === undefined) throw new Error(`${YUV_REFUSED}（${p.format}）`);
    const n = p.width * p.height * 4;
    const y = p.layout[0], u = p.layout[1], v = p.layout[2] ?? { offset: 0, stride: 0 };
    if (!y || !u) throw new Error(YUV_REFUSED);
    return this.core.call((qx) => {
      // A restarted core has none of the old blocks.
      if (this.generation !== this.core.generation) {
        this.generation = this.core.generation;
        this.source = { addr: 0, length: 0 };
        this.out = { addr: 0, length: 0 };
      }
      this.source = this.block(qx, 'source', p.bytes.length);
      this.out = this.block(qx, 'out', n);
      new Uint8Array(qx.memory.buffer, this.source.addr, p.bytes.length).set(p.bytes);
      const ok = qx.qx_yuv_to_rgba(this.source.addr, p.bytes.length, p.width, p.height, layout, y.offset, y.stride,
        u.offset, u.stride, v.offset, v.stride, MATRICES[tags.matrix], tags.fullRange ? 1 : 0, this.out.addr, n);
      if (!ok) throw new Error(YUV_REFUSED);
      const rgba = new Uint8Array(qx.memory.buffer, this.out.addr, n);
      if (into && into.length === n) {
        into.set(rgba);
        return { data: into, width: p.width, height: p.height };
      }
      return { data: rgba.slice(), width: p.width, height: p.height };
    });
  }

  private block(qx: CoreExports, which: 'source' | 'out', n: number): { addr: number; length: number } {
    const b = this[which];
    if (b.addr && b.length >= n) return b;
    this[which] = { addr: 0, length: 0 };
    if (b.addr) qx.qx_free(b.addr, b.length);
    const addr = qx.qx_alloc(n) >>> 0;
    if (!addr) throw new Error(YUV_ALLOC_FAILED);
    return { addr, length: n };
  }

  close(): void {
    if (this.generation !== this.core.generation || !this.core.ready) return;
    const s = this.source, o = this.out;
    this.source = { addr: 0, length: 0 };
    this.out = { addr: 0, length: 0 };
    this.core.call((qx) => {
      if (s.addr) qx.qx_free(s.addr, s.length);
      if (o.addr) qx.qx_free(o.addr, o.length);
    });
  }
}
