// The page's one video element, fed by a capture stream or a file, turned
// into RGBA frames with their timing facts. Real time follows every presented
// frame; step mode seeks one frame at a time and waits for the handler, so no
// frame is ever dropped and slow judging only slows the playback down.
import type { RgbaFrame } from '../common/signature.ts';

export type AdvanceMode = 'realtime' | 'step';

export interface FrameMeta {
  at: number; // ms: the expected display time (page clock); media time × 1000 in step mode
  mediaTime: number; // seconds
  presentedFrames: number;
  dropped: number;
  width: number;
  height: number;
  fps: number;
}

export type FrameHandler = (frame: RgbaFrame, meta: FrameMeta) => void;

export const NO_CANVAS_CONTEXT = '无法创建离屏画布 2D 上下文';
export const READ_FAILED_LOG = '[视频] 读取画面像素失败：';

const DEFAULT_FRAME_SECONDS = 1 / 30;
const MAX_GAPS = 32;
const END_MARGIN = 0.05;

interface FrameFacts {
  expectedDisplayTime: number;
  mediaTime: number;
  presentedFrames: number;
}

type VideoWithFrameCallback = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, facts: FrameFacts) => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

const finitePositive = (v: number): number => (Number.isFinite(v) && v > 0 ? v : 0);

export class FrameSource {
  readonly video: VideoWithFrameCallback;
  private readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private handler: FrameHandler = () => {};
  private endedHandler: () => void = () => {};
  private playStateHandler: () => void = () => {};
  private stream: MediaStream | null = null;
  private running = false;
  private busy = false;
  private frameHandle = 0;
  private animationHandle = 0;
  private mode: AdvanceMode = 'realtime';
  private stepQueued = false;
  private lastPresented = 0;
  private dropped = 0;
  private secondWindow: number[] = [];
  private fps = 0;
  private processed = 0;
  private lastMediaTime = 0;
  private gaps: number[] = [];
  private firstReadError = '';
  private pictureCurrent = false;

  constructor(video?: HTMLVideoElement) {
    this.video = (video ?? document.createElement('video')) as VideoWithFrameCallback;
    this.video.muted = true;
    this.video.autoplay = true;
    this.video.playsInline = true;
    this.video.preload = 'auto';
    this.canvas = document.createElement('canvas');
    const ctx = this.canvas.getContext('2d', { willReadFrequently: true, alpha: false });
    if (!ctx) throw new Error(NO_CANVAS_CONTEXT);
    this.ctx = ctx;
    this.video.addEventListener('ended', () => {
      this.playStateHandler();
      this.endedHandler();
    });
    for (const name of ['play', 'pause', 'emptied']) this.video.addEventListener(name, () => this.playStateHandler());
    this.video.addEventListener('seeked', () => this.onSeeked());
    // A new position or picture leaves the copy behind until the next frame.
    for (const name of ['seeking', 'emptied']) this.video.addEventListener(name, () => (this.pictureCurrent = false));
  }

  onFrame(handler: FrameHandler): void {
    this.handler = handler;
  }
  onEnded(handler: () => void): void {
    this.endedHandler = handler;
  }
  onPlayStateChange(handler: () => void): void {
    this.playStateHandler = handler;
  }

  get advance(): AdvanceMode {
    return this.mode;
  }
  get paused(): boolean {
    return this.video.paused;
  }
  get currentTime(): number {
    return finitePositive(this.video.currentTime);
  }
  get duration(): number {
    return finitePositive(this.video.duration);
  }
  get frameDuration(): number {
    return this.gaps.length ? Math.min(...this.gaps) : DEFAULT_FRAME_SECONDS;
  }
  get size(): { width: number; height: number } {
    return { width: this.video.videoWidth, height: this.video.videoHeight };
  }
  get isRunning(): boolean {
    return this.running;
  }
  get processedFrames(): number {
    return this.processed;
  }
  get droppedFrames(): number {
    return this.dropped;
  }
  get currentFps(): number {
    return this.fps;
  }
  // The last emitted frame as a picture, while it is the one the video shows:
  // the preview draws it instead of converting the same video frame again.
  get picture(): HTMLCanvasElement | null {
    return this.pictureCurrent && this.canvas.width === this.video.videoWidth &&
      this.canvas.height === this.video.videoHeight ? this.canvas : null;
  }
  get readError(): string {
    return this.firstReadError;
  }
  get mediaStream(): MediaStream | null {
    return this.stream;
  }

  useStream(stream: MediaStream): void {
    this.stop();
    this.pictureCurrent = false;
    this.mode = 'realtime';
    this.stream = stream;
    this.video.removeAttribute('src');
    this.video.srcObject = stream;
    this.video.loop = false;
    this.video.removeAttribute('crossorigin');
    this.video.play().catch((e: unknown) => console.warn('[采集] 恢复播放失败：', e));
    this.begin();
  }

  useUrl(url: string): void {
    this.stop();
    this.pictureCurrent = false;
    this.video.srcObject = null;
    if (/^https?:/i.test(url)) this.video.crossOrigin = 'anonymous';
    else this.video.removeAttribute('crossorigin');
    this.video.src = url;
    this.video.loop = true;
    this.video.play().catch((e: unknown) => console.warn('[视频] 播放失败：', e));
    this.begin();
  }

  setLoop(on: boolean): void {
    this.video.loop = on;
  }

  setAdvanceMode(mode: AdvanceMode): void {
    if (mode === this.mode) return;
    this.mode = mode;
    this.lastPresented = 0;
    if (!this.running) return;
    if (mode === 'step') {
      this.cancelWaits();
      this.video.pause();
      this.scheduleStep();
    } else {
      if (this.video.paused) this.video.play().catch(() => {});
      this.waitForFrame();
    }
  }

  pause(): void {
    this.video.pause();
  }

  resume(): void {
    this.video.play().catch((e: unknown) => console.warn('[采集] 恢复播放失败：', e));
    if (!this.running && (this.stream || this.video.src)) this.begin();
  }

  async playFrom(seconds: number): Promise<void> {
    const target = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
    let sought = false;
    if (Math.abs(this.video.currentTime - target) > 0.01 || this.video.ended) {
      let seeked: Promise<void> | null = null;
      try {
        seeked = this.untilSeeked(400);
        this.dropQueuedStep();
        this.video.currentTime = target;
      } catch (e) {
        console.warn('[视频] 定位起播位置失败：', e);
        seeked = null;
      }
      sought = seeked !== null;
      if (seeked) await seeked;
    }
    if (this.mode === 'step') {
      // Stepping never plays: a seek's frame is emitted where it lands and
      // the steps go on from there. Playing first would move the position
      // off the frames by however long the play lasted, and judge the
      // frames it passed over never.
      if (!sought) this.scheduleStep();
      return;
    }
    let last: unknown = null;
    for (let attempt = 1; attempt <= 3; attempt++) {
      try {
        await this.video.play();
        return;
      } catch (e) {
        last = e;
        if ((e as { name?: string } | null)?.name !== 'AbortError') throw e;
        await new Promise((r) => setTimeout(r, 120 * attempt));
      }
    }
    throw last;
  }

  playFromStart(): Promise<void> {
    return this.playFrom(0);
  }

  seek(seconds: number): void {
    const duration = this.duration;
    if (!duration) return;
    const t = Math.min(Math.max(0, seconds), Math.max(0, duration - END_MARGIN));
    try {
      this.dropQueuedStep();
      this.video.currentTime = t;
    } catch (e) {
      console.warn('[视频] 定位失败：', e);
    }
  }

  stepFrame(n: number): boolean {
    if (!this.duration) return false;
    this.video.pause();
    this.seek(this.video.currentTime + n * this.frameDuration);
    return true;
  }

  stop(): void {
    this.running = false;
    this.cancelWaits();
    this.stepQueued = false;
    if (this.stream) {
      for (const track of this.stream.getTracks()) track.stop();
      this.stream = null;
    }
    this.video.pause();
    this.lastPresented = 0;
    this.secondWindow = [];
    this.fps = 0;
    this.lastMediaTime = 0;
    this.gaps = [];
  }

  detach(): void {
    this.stop();
    this.video.srcObject = null;
    this.video.removeAttribute('src');
    this.video.load();
  }

  private untilSeeked(limitMs: number): Promise<void> {
    return new Promise((resolve) => {
      const done = (): void => {
        clearTimeout(timer);
        this.video.removeEventListener('seeked', done);
        resolve();
      };
      const timer = setTimeout(done, limitMs);
      this.video.addEventListener('seeked', done);
    });
  }

  private begin(): void {
    this.running = true;
    this.lastPresented = 0;
    this.secondWindow = [];
    this.firstReadError = '';
    if (this.mode === 'step') {
      this.video.pause();
      this.scheduleStep();
    } else {
      this.waitForFrame();
    }
  }

  private cancelWaits(): void {
    if (this.frameHandle && this.video.cancelVideoFrameCallback) this.video.cancelVideoFrameCallback(this.frameHandle);
    if (this.animationHandle) cancelAnimationFrame(this.animationHandle);
    this.frameHandle = 0;
    this.animationHandle = 0;
  }

  private waitForFrame(): void {
    this.cancelWaits();
    if (this.video.requestVideoFrameCallback) {
      this.frameHandle = this.video.requestVideoFrameCallback((now, facts) => {
        this.frameHandle = 0;
        if (!this.running || this.mode !== 'realtime') return;
        this.waitForFrame();
        this.emit(facts.expectedDisplayTime > 0 ? facts.expectedDisplayTime : now, facts.mediaTime, facts.presentedFrames);
      });
      return;
    }
    this.animationHandle = requestAnimationFrame((now) => {
      this.animationHandle = 0;
      if (!this.running || this.mode !== 'realtime') return;
      this.waitForFrame();
      this.emit(now, this.video.currentTime, this.lastPresented + 1);
    });
  }

  private stepTarget(): number | null {
    const current = this.video.currentTime;
    const target = Math.min(current + this.frameDuration, Math.max(0, this.duration - END_MARGIN));
    return target > current + 0.0001 ? target : null;
  }

  private scheduleStep(): void {
    if (this.stepQueued || this.stepTarget() === null) return;
    this.stepQueued = true;
    this.animationHandle = requestAnimationFrame(() => {
      this.animationHandle = 0;
      this.stepQueued = false;
      // Taken from the position now, so a seek made meanwhile is stepped on from.
      const target = this.stepTarget();
      if (this.running && this.mode === 'step' && target !== null) this.video.currentTime = target;
    });
  }

  // A position set from outside replaces a step still waiting to be taken;
  // its "seeked" emits the frame there and queues the next step.
  private dropQueuedStep(): void {
    if (!this.stepQueued) return;
    if (this.animationHandle) cancelAnimationFrame(this.animationHandle);
    this.animationHandle = 0;
    this.stepQueued = false;
  }

  private onSeeked(): void {
    if (!this.running || this.mode !== 'step' || this.busy) return;
    const position = this.video.currentTime;
    this.emit(position * 1000, position, 0);
    this.scheduleStep();
  }

  private emit(at: number, mediaTime: number, presentedFrames: number): void {
    const width = this.video.videoWidth, height = this.video.videoHeight;
    if (!width || !height || this.busy) return;
    this.busy = true;
    try {
      if (this.canvas.width !== width) this.canvas.width = width;
      if (this.canvas.height !== height) this.canvas.height = height;
      this.pictureCurrent = false;
      this.ctx.drawImage(this.video, 0, 0, width, height);
      this.pictureCurrent = true;
      const data = this.ctx.getImageData(0, 0, width, height).data;
      let dropped = 0;
      if (presentedFrames > 0 && this.lastPresented > 0 && presentedFrames > this.lastPresented) {
        dropped = Math.max(0, presentedFrames - this.lastPresented - 1);
      }
      this.lastPresented = presentedFrames > 0 ? presentedFrames : this.lastPresented + 1;
      this.dropped += dropped;
      this.processed += 1;
      const now = performance.now();
      this.secondWindow.push(now);
      while (this.secondWindow.length && (this.secondWindow[0] ?? now) < now - 1000) this.secondWindow.shift();
      this.fps = this.secondWindow.length;
      if (Number.isFinite(mediaTime)) {
        if (this.lastMediaTime > 0 && mediaTime > this.lastMediaTime) {
          // Frames presented but not emitted (judging fell behind) lie inside
          // the gap: it spans dropped + 1 frames. Taken whole, a loaded run
          // would learn a long frame and step mode would then skip frames.
          const gap = (mediaTime - this.lastMediaTime) / (dropped + 1);
          if (gap >= 0.004 && gap <= 0.25) {
            this.gaps.push(gap);
            if (this.gaps.length > MAX_GAPS) this.gaps.shift();
          }
        }
        this.lastMediaTime = mediaTime;
      }
      this.handler({ data, width, height }, {
        at, mediaTime, presentedFrames, dropped, width, height, fps: this.fps,
      });
    } catch (e) {
      if (!this.firstReadError) this.firstReadError = e instanceof Error ? e.message : String(e);
      console.warn(READ_FAILED_LOG, e);
    } finally {
      this.busy = false;
    }
  }
}
