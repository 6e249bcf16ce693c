// Single frames of a video file decoded off screen (sampling, marks, tests),
// on a hidden element of its own so the live video is left alone.
//
// The fallback where the page cannot demux or decode the file itself (see
// decodedGrabber). A seek that never reports back is waited for at most 1.5 s;
// the frame shown then may still be an earlier one, so a frame is only handed
// out when the picture on show is the asked one: within half a frame of a
// planned frame time, or the frame holding any other time. Anything else is
// skipped and counted: a wrong frame stored under the asked time would poison a
// sample pool for good.
import type { RgbaFrame } from '../common/signature.ts';

export const CROSS_ORIGIN_BLOCKED = '读取视频像素被跨源策略拦截（CORS / crossOrigin 配置问题）';
const SEEK_WAIT_MS = 1500;
const PRESENT_WAIT_MS = 250;
const OPEN_WAIT_MS = 15000;
export const OPEN_TIMED_OUT = '视频加载超时（若素材来自跨源地址，检查 CORS 配置）';
export const NO_GRAB_CANVAS = '无法创建抽帧画布';
const DEFAULT_FRAME_SECONDS = 1 / 30;
// Less than half a frame, so the nearest frame and never the next is shown.
const SEEK_INTO_FRAME = 0.4;
// Mark times are kept to the millisecond: a frame starting less than half a
// millisecond after the asked time is the one that was on show.
export const TIME_GRAIN = 0.0005;

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, facts: { mediaTime: number }) => void) => number;
};

export class VideoFrameGrabber {
  private readonly canvas = document.createElement('canvas');
  private readonly ctx: CanvasRenderingContext2D;
  private closed = false;
  // Grabs refused because the picture on show was not the asked frame.
  skipped = 0;
  // The time of the last frame handed out, as far as the platform tells it.
  grabbedTime = NaN;

  private constructor(private readonly video: FrameCallbackVideo, readonly frameSeconds: number) {
    const ctx = this.canvas.getContext('2d', { willReadFrequently: true, alpha: false });
    if (!ctx) throw new Error(NO_GRAB_CANVAS);
    this.ctx = ctx;
  }

  static async open(url: string, frameSeconds = DEFAULT_FRAME_SECONDS): Promise<VideoFrameGrabber> {
    const video = document.createElement('video') as FrameCallbackVideo;
    video.muted = true;
    video.playsInline = true;
    video.preload = 'auto';
    if (/^https?:/i.test(url)) video.crossOrigin = 'anonymous';
    // In the document (some engines decode a detached element lazily or not
    // at all), off screen and out of the way.
    video.style.cssText = 'position:fixed;left:-10000px;top:0;width:1px;height:1px;opacity:0;pointer-events:none';
    document.body.appendChild(video);
    try {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(OPEN_TIMED_OUT)), OPEN_WAIT_MS);
        video.addEventListener('loadeddata', () => { clearTimeout(timer); resolve(); }, { once: true });
        video.addEventListener('error', () => { clearTimeout(timer); reject(new Error(video.error?.message || '视频无法解码')); },
          { once: true });
        video.src = url;
        video.load();
      });
      return new VideoFrameGrabber(video, frameSeconds > 0 ? frameSeconds : DEFAULT_FRAME_SECONDS);
    } catch (error) {
      release(video);
      throw error;
    }
  }

  get duration(): number {
    const d = this.video.duration;
    return Number.isFinite(d) && d > 0 ? d : 0;
  }
  get width(): number {
    return this.video.videoWidth;
  }
  get height(): number {
    return this.video.videoHeight;
  }

  // Sets the position and waits for "seeked" or the time-out, then briefly
  // for the picture of the seek to be presented, whose media time the
  // platform reports where it can (a callback armed before the seek, so the
  // late picture of an earlier seek is never taken for this one).
  async seek(t: number): Promise<{ seeked: boolean; reported: number }> {
    let reported = NaN;
    const presented = this.video.requestVideoFrameCallback
      ? new Promise<void>((resolve) => {
        this.video.requestVideoFrameCallback?.((_now, facts) => {
          reported = facts.mediaTime;
          resolve();
        });
      })
      : null;
    const seeked = await new Promise<boolean>((resolve) => {
      const done = (ok: boolean): void => {
        clearTimeout(timer);
        this.video.removeEventListener('seeked', onSeeked);
        resolve(ok);
      };
      const onSeeked = (): void => done(true);
      const timer = setTimeout(() => done(false), SEEK_WAIT_MS);
      this.video.addEventListener('seeked', onSeeked);
      this.video.currentTime = t;
    });
    if (presented) await Promise.race([presented, new Promise((r) => setTimeout(r, PRESENT_WAIT_MS))]);
    return { seeked, reported };
  }

  // `nearest`: t is a frame time of a planned grid (a learning window) and
  // the frame nearest it is wanted; otherwise the frame on show at t.
  async grab(t: number, nearest = false): Promise<RgbaFrame | null> {
    if (this.closed || !this.duration) return null;
    const asked = Math.min(Math.max(0, t), Math.max(0, this.duration - 0.001));
    const { seeked, reported } = await this.seek(nearest ? seekTargetOf(asked, this.frameSeconds, this.duration) : asked);
    if (this.closed || !this.video.videoWidth || !this.video.videoHeight) return null;
    const shown = shownFrameTime(seeked, reported, this.video.currentTime);
    if (!(nearest ? frameMatches(shown, asked, this.frameSeconds) : frameShownAt(shown, asked, this.frameSeconds))) {
      this.skipped += 1;
      return null;
    }
    const width = this.video.videoWidth, height = this.video.videoHeight;
    this.canvas.width = width;
    this.canvas.height = height;
    this.ctx.drawImage(this.video, 0, 0, width, height);
    try {
      const frame = { data: this.ctx.getImageData(0, 0, width, height).data, width, height };
      this.grabbedTime = shown;
      return frame;
    } catch {
      throw new Error(CROSS_ORIGIN_BLOCKED);
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    release(this.video);
    this.canvas.width = 0;
    this.canvas.height = 0;
  }
}

// Stops the element and lets its decoder go.
function release(video: HTMLVideoElement): void {
  video.pause();
  video.removeAttribute('src');
  video.load();
  video.remove();
}

// After a completed seek the element shows the frame at its position; after
// a time-out only a reported frame time can be trusted.
export function shownFrameTime(seeked: boolean, reported: number, position: number): number {
  if (Number.isFinite(reported)) return reported;
  return seeked ? position : NaN;
}

// Planned frame times sit on frame starts: a position exactly there shows the
// frame before whenever the container's rounded timestamp of that frame lies
// a hair later (a third of the frames of a 30 fps file). The seek goes a
// little into the frame instead, so the element shows the frame nearest the
// asked time, as a decoder matching times to frames picks it.
export function seekTargetOf(asked: number, frameSeconds: number, duration: number): number {
  return Math.min(asked + SEEK_INTO_FRAME * frameSeconds, Math.max(0, duration - 0.001));
}

// A planned frame time: the right frame sits on the asked time.
export function frameMatches(shown: number, asked: number, frameSeconds: number): boolean {
  return Number.isFinite(shown) && Math.abs(shown - asked) <= frameSeconds / 2 + 1e-6;
}

// Any time (a paused play head): the frame on show then starts at or before
// it, less than a frame earlier.
export function frameShownAt(shown: number, asked: number, frameSeconds: number): boolean {
  return Number.isFinite(shown) && shown <= asked + TIME_GRAIN && asked - shown < frameSeconds - 1e-6;
}
