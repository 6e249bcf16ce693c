// The one place a judged frame's pixels are read: a `VideoFrame` in, an
// `RgbaFrame` out. Drawn into a canvas and read back, the same pixels as the
// page's element read; a reader that converts the frame's own planes in the
// judge core can stand in here without the rest of the worker noticing.
import type { RgbaFrame } from '../common/signature.ts';

export interface FramePixels {
  read(frame: VideoFrame): RgbaFrame;
}

export const NO_WORKER_CANVAS = '无法创建判定线程的 2D 画布';

type Canvas2D = OffscreenCanvasRenderingContext2D;

export class CanvasFramePixels implements FramePixels {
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
