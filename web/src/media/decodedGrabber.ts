// Single frames of a video file for sampling, marks and tests, read from its
// container and the platform's decoder: each frame comes with its own time,
// so the frame handed out is known to be the asked one, with no seek of a
// media element to trust. Where the page cannot demux or decode the file, the
// hidden video element grabs instead (said once per file in the console).
import type { RgbaFrame } from '../common/signature.ts';
import { openDecodedFrames } from './decodedFrames.ts';
import type { DecodeInput, DecodedFrames } from './decodedFrames.ts';
import { FrameCursor } from './frameCursor.ts';
import type { PlaneReader } from './frameSource.ts';
import { frameMatches, NO_GRAB_CANVAS, TIME_GRAIN, VideoFrameGrabber } from './frameGrabber.ts';

// What the sampling and the tests use of a grabber, whichever reads the frames.
export interface SingleFrameGrabber {
  readonly duration: number;
  readonly width: number;
  readonly height: number;
  readonly frameSeconds: number;
  // Grabs refused because the frame found was not the asked one.
  readonly skipped: number;
  // The time of the last frame handed out (seconds from the file's start).
  readonly grabbedTime: number;
  // `nearest`: t is a frame time of a planned grid and the frame nearest it
  // is wanted; otherwise the frame on show at t.
  grab(t: number, nearest?: boolean): Promise<RgbaFrame | null>;
  close(): void;
}

// The one read of a decoded frame's pixels: drawn into a canvas and read back,
// as the page reads the video element's picture.
export class CanvasFramePixels {
  private readonly canvas = document.createElement('canvas');
  private readonly ctx: CanvasRenderingContext2D;

  constructor() {
    const ctx = this.canvas.getContext('2d', { willReadFrequently: true, alpha: false });
    if (!ctx) throw new Error(NO_GRAB_CANVAS);
    this.ctx = ctx;
  }

  read(frame: VideoFrame): Promise<RgbaFrame> {
    const width = frame.displayWidth, height = frame.displayHeight;
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.ctx.drawImage(frame, 0, 0, width, height);
    return Promise.resolve({ data: this.ctx.getImageData(0, 0, width, height).data, width, height });
  }

  release(): void {
    this.canvas.width = 0;
    this.canvas.height = 0;
  }
}

// Which of two neighbouring frames a grab takes: `held` is the last frame
// starting at or before the asked time, `ahead` the one after it (none at the
// end of the file).
export function pickFrame(held: number, ahead: number | null, asked: number, nearest: boolean): 'held' | 'ahead' {
  if (!nearest || ahead === null) return 'held';
  return Math.abs(ahead - asked) < Math.abs(held - asked) ? 'ahead' : 'held';
}

export class DecodedFrameGrabber implements SingleFrameGrabber {
  private readonly pixels = new CanvasFramePixels();
  private readonly cursor: FrameCursor;
  private closed = false;
  skipped = 0;
  grabbedTime = NaN;

  // `planes`: the frames' planes through the judge core (qx-cli's pixels),
  // where it refuses a frame or is missing, the canvas read.
  constructor(private readonly reader: DecodedFrames, readonly frameSeconds: number,
    private readonly planes: PlaneReader | null = null) {
    this.cursor = new FrameCursor(reader);
  }

  get duration(): number {
    return this.reader.duration;
  }
  get width(): number {
    return this.reader.width;
  }
  get height(): number {
    return this.reader.height;
  }

  async grab(t: number, nearest = false): Promise<RgbaFrame | null> {
    if (this.closed || !this.duration) return null;
    const asked = Math.min(Math.max(0, t), Math.max(0, this.duration - 0.001));
    const shown = await this.cursor.shownAt(asked);
    if (!shown || this.closed) return null;
    const choice = pickFrame(shown.held.time, shown.ahead ? shown.ahead.time : null, asked, nearest);
    const frame = choice === 'ahead' && shown.ahead ? shown.ahead : shown.held;
    // A planned frame time with no frame near it (a gap in a variable-rate
    // file) has no frame to stand for it.
    if (nearest && !frameMatches(frame.time, asked, this.frameSeconds)) {
      this.skipped += 1;
      return null;
    }
    const picture = frame.sample.toVideoFrame();
    try {
      const out = (await this.planes?.read(picture, this.reader.tags)) ?? await this.pixels.read(picture);
      this.grabbedTime = frame.time;
      return out;
    } finally {
      picture.close();
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cursor.close();
    this.reader.close();
    this.pixels.release();
    this.planes?.close?.();
  }
}

// Files whose reader could not be opened, each said once in the console.
const refusalsSaid = new WeakSet<Blob>();
const refusedUrlsSaid = new Set<string>();
export const readerRefusedNote = (reason: string): string => `[抽帧] 无法在页面中解码这个视频（${reason}），改用隐藏的视频元素抽帧`;

function sayRefusalOnce(from: DecodeInput, reason: string): void {
  if ('file' in from) {
    if (refusalsSaid.has(from.file)) return;
    refusalsSaid.add(from.file);
  } else {
    if (refusedUrlsSaid.has(from.url)) return;
    refusedUrlsSaid.add(from.url);
  }
  console.warn(readerRefusedNote(reason));
}

// The decoder's grabber where the file's bytes are known and the page can
// read them, else the video element's on `url`.
export async function openFrameGrabber(url: string, frameSeconds: number, from: DecodeInput | null,
  planes: PlaneReader | null = null): Promise<SingleFrameGrabber> {
  if (from) {
    const opened = await openDecodedFrames(from);
    if (opened.ok) {
      try {
        return new DecodedFrameGrabber(opened.frames, frameSeconds > 0 ? frameSeconds : 1 / 30, planes);
      } catch (error) {
        opened.frames.close();
        throw error;
      }
    }
    sayRefusalOnce(from, opened.reason);
  }
  // The element grabber reads its picture from a canvas only.
  planes?.close?.();
  return VideoFrameGrabber.open(url, frameSeconds);
}
