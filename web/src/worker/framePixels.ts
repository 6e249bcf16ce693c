// The one place a judged frame's pixels are read: a `VideoFrame` in, an
// `RgbaFrame` out. The frame's own conversion to RGBA (`copyTo`) is taken
// where it gives exactly the pixels that drawing the frame into a canvas and
// reading it back gives (the page's element read): checked on the first frame
// of every format, size and colour space, else the canvas read stands. A
// reader that converts the frame's planes in the judge core can stand in here
// without the rest of the worker noticing.
import type { ColourTags } from '../common/colourTags.ts';
import type { RgbaFrame } from '../common/signature.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';
import { CorePixels } from './corePixels.ts';

export interface FramePixels {
  // `tags`: the file's colour tags; null for capture frames.
  read(frame: VideoFrame, tags?: ColourTags | null): Promise<RgbaFrame>;
}

export const NO_WORKER_CANVAS = '无法创建判定线程的 2D 画布';
export const copyCheckNote = (kind: string, same: boolean): string => same
  ? `[判定] 判定线程直接转换 ${kind} 画面（与画布读出逐字节一致）`
  : `[判定] ${kind} 画面的直接转换与画布读出不一致，判定线程改用画布读出`;

export const copyRefusedNote = (kind: string, why: string): string =>
  `[判定] ${kind} 画面不能直接转换（${why}），判定线程改用画布读出`;

type Canvas2D = OffscreenCanvasRenderingContext2D;
type CopyOptions = { format: 'RGBA'; layout: { offset: number; stride: number }[] };

export class CanvasFramePixels {
  private readonly canvas = new OffscreenCanvas(1, 1);
  private readonly ctx: Canvas2D;

  constructor() {
    const ctx = this.canvas.getContext('2d', { willReadFrequently: true, alpha: false });
    if (!ctx) throw new Error(NO_WORKER_CANVAS);
    this.ctx = ctx as Canvas2D;
  }

  read(frame: VideoFrame): RgbaFrame {
    const width = frame.displayWidth, height = frame.displayHeight;
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.ctx.drawImage(frame, 0, 0, width, height);
    return { data: this.ctx.getImageData(0, 0, width, height).data, width, height };
  }
}

function samePixels(a: Uint8Array | Uint8ClampedArray, b: Uint8Array | Uint8ClampedArray): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export class VideoFramePixels implements FramePixels {
  private readonly canvas = new CanvasFramePixels();
  // Per format, size and colour space: does the frame's own conversion give
  // the canvas's pixels?
  private readonly verdicts = new Map<string, boolean>();
  private buffer = new Uint8Array(0);

  // `note`: where the verdict of each check is said (the page's console).
  constructor(private readonly note: (text: string) => void) {}

  async read(frame: VideoFrame): Promise<RgbaFrame> {
    const width = frame.displayWidth, height = frame.displayHeight;
    const rect = frame.visibleRect;
    // A frame shown at another size than it is stored is scaled by the canvas alone.
    if (!rect || rect.width !== width || rect.height !== height) return this.canvas.read(frame);
    const kind = `${frame.format ?? '?'} ${width}×${height} ${JSON.stringify(frame.colorSpace?.toJSON?.() ?? {})}`;
    const verdict = this.verdicts.get(kind);
    if (verdict === false) return this.canvas.read(frame);
    const n = width * height * 4;
    // Reused: the session copies the pixels into module memory before the next read.
    if (this.buffer.length !== n) this.buffer = new Uint8Array(n);
    const options: CopyOptions = { format: 'RGBA', layout: [{ offset: 0, stride: width * 4 }] };
    try {
      await frame.copyTo(this.buffer, options as unknown as VideoFrameCopyToOptions);
    } catch (e) {
      this.verdicts.set(kind, false);
      this.note(copyRefusedNote(kind, e instanceof Error ? e.message : String(e)));
      return this.canvas.read(frame);
    }
    const direct = { data: this.buffer, width, height };
    if (verdict === undefined) {
      const drawn = this.canvas.read(frame);
      const same = samePixels(drawn.data, direct.data);
      this.verdicts.set(kind, same);
      this.note(copyCheckNote(kind, same));
      if (!same) return drawn;
    }
    return direct;
  }
}

// The decoder's planes through the judge core's conversion (the pixels the
// command-line tool sees); the reader above where a frame cannot be read so.
export class CoreFramePixels implements FramePixels {
  private readonly planes: CorePixels;
  private readonly fallback: VideoFramePixels;

  constructor(core: JudgeCore, note: (text: string) => void) {
    this.fallback = new VideoFramePixels(note);
    // Reused: the session copies the pixels into its own block before the next read.
    this.planes = new CorePixels(core, true);
  }

  async read(frame: VideoFrame, tags: ColourTags | null = null): Promise<RgbaFrame> {
    return (await this.planes.read(frame, tags)) ?? this.fallback.read(frame);
  }
}
