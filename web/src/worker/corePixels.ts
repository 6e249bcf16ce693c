// A `VideoFrame`'s pixels as the command-line tool sees them: the decoder's
// own planes, copied out in the frame's native format and converted by the
// judge core with the file's colour tags (a capture frame's own, else
// BT.601). Null where the frame cannot be read so (a format the core does not
// convert, a frame shown at another size than stored, a copy refused): the
// caller then reads it through a canvas.
import type { ColourTags } from '../common/colourTags.ts';
import { colourTagsOf } from '../common/colourTags.ts';
import type { RgbaFrame } from '../common/signature.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';
import { CORE_LAYOUTS, YuvPixels } from '../judge/yuvPixels.ts';

export const planesRefusedNote = (why: string): string => `[判定] 画面不能按解码器的原始平面转换（${why}），改用画布读出`;

export class CorePixels {
  private readonly yuv: YuvPixels;
  private planes = new Uint8Array(0);
  private rgba = new Uint8Array(0);
  private noted = false;

  // `reuse`: the returned pixels live until the next read (the caller copies
  // them away first); otherwise every frame gets its own buffer.
  constructor(core: JudgeCore, private readonly reuse = false) {
    this.yuv = new YuvPixels(core);
  }

  // Why this frame is not read from its planes, or '' when it is.
  static refusal(frame: VideoFrame): string {
    const format = frame.format;
    if (!format || CORE_LAYOUTS[format] === undefined) return `格式 ${format ?? '未知'}`;
    const rect = frame.visibleRect;
    if (!rect || rect.width !== frame.displayWidth || rect.height !== frame.displayHeight) return '显示尺寸与存储尺寸不同';
    return '';
  }

  takes(frame: VideoFrame): boolean {
    return CorePixels.refusal(frame) === '';
  }

  // `tags`: the file's colour tags; null for a capture frame (its own are used).
  async read(frame: VideoFrame, tags: ColourTags | null): Promise<RgbaFrame | null> {
    const why = CorePixels.refusal(frame);
    if (why) return this.refused(why);
    const n = frame.allocationSize();
    if (this.planes.length < n) this.planes = new Uint8Array(n);
    const bytes = this.planes.subarray(0, n);
    let layout: PlaneLayout[];
    try {
      layout = await frame.copyTo(bytes);
    } catch (e) {
      return this.refused(e instanceof Error ? e.message : String(e));
    }
    const width = frame.displayWidth, height = frame.displayHeight;
    const own = tags ?? colourTagsOf(frame.colorSpace);
    const size = width * height * 4;
    if (this.reuse && this.rgba.length !== size) this.rgba = new Uint8Array(size);
    return this.yuv.convert({ format: frame.format ?? '', width, height, bytes, layout }, own,
      this.reuse ? this.rgba : undefined);
  }

  private refused(why: string): null {
    if (!this.noted) console.info(planesRefusedNote(why));
    this.noted = true;
    return null;
  }

  close(): void {
    this.yuv.close();
  }
}
