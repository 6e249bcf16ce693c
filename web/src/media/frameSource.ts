// The page's one video element, fed by a capture stream or a file, turned
// into RGBA frames with their timing facts. Real time follows every presented
// frame; step mode seeks one frame at a time and waits for the handler, so no
// frame is ever dropped and slow judging only slows the playback down.
// Where the file can be demuxed and decoded in the page, step mode reads its
// frames from the decoder instead, each once and in order at decoder speed,
// and the element only shows where judging stands once it stops. Where the
// element's own frames carry no planes (WebKitGTK hands them out as RGB),
// real time judges each frame it presents from the decoder's copy of it.
import { UNTAGGED } from '../common/colourTags.ts';
import type { ColourTags } from '../common/colourTags.ts';
import type { RgbaFrame } from '../common/signature.ts';
import { Emitter } from '../common/events.ts';
import type { Disposable } from '../common/events.ts';
import { openDecodedFrames, readColourTags } from './decodedFrames.ts';
import type { DecodeInput, DecodedFrames } from './decodedFrames.ts';
import { PlaybackFrames, playbackGivenUpNote } from './playbackFrames.ts';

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
// Offered each frame the element presents in real time before its pixels are
// read: the decoder's copy of it where there is one, else the element itself;
// true when it took the frame (judged elsewhere), so nothing is read here.
export type FrameTaker = (source: HTMLVideoElement | VideoFrame, meta: FrameMeta) => boolean;

// Reads a frame's pixels from the decoder's own planes (the conversion the
// command-line tool applies); null where it cannot, and the canvas reads.
// `tags`: the file's colour tags, null for capture frames.
export interface PlaneReader {
  read(frame: VideoFrame, tags: ColourTags | null): Promise<RgbaFrame | null>;
  // Whether it reads this frame from its planes.
  takes?(frame: VideoFrame): boolean;
  close?(): void;
}

interface EmittedPicture {
  width: number;
  height: number;
  draw: (ctx: CanvasRenderingContext2D) => void;
  // The decoded frame itself, for the plane reader (the caller closes it).
  frame?: () => VideoFrame;
  // Set for the decoder's copy of a frame the element presented in real time.
  presented?: VideoFrame;
}

const SECOND_OWNER = 'frame source: this part already has its one owner';
export const NO_CANVAS_CONTEXT = '无法创建离屏画布 2D 上下文';
export const noVideoFrameNote = (why: string): string => `[视频] 取不到视频帧的解码平面（${why}），改用画布读出`;
export const READ_FAILED_LOG = '[视频] 读取画面像素失败：';

const DEFAULT_FRAME_SECONDS = 1 / 30;
const MAX_GAPS = 32;
const END_MARGIN = 0.05;
// A seek to a frame's exact start may show the frame before it (the asked
// time and the frame's time are rounded differently): steps aim this far
// past the start.
const FRAME_EDGE = 0.0001;
// Frames played to learn the frame gap before the first step, and the
// longest that may take.
const LEARN_GAPS = 4;
const LEARN_LIMIT_MS = 1500;
const HAVE_CURRENT_DATA = 2;
// How long after "seeked" a stepped frame waits to be presented.
const PRESENT_WAIT_MS = 250;
// Learnt gaps carry the rounding of the media times: a rate this close to a
// whole or an NTSC (÷1.001) rate is that rate, so steps over a long file
// stay on the frames.
const RATE_TOLERANCE = 4e-4;
// A decoder run gives the page a turn this often, so the preview, the
// displays and input keep up while frames are judged faster than real time.
const DECODE_TURN_MS = 40;
const DECODED_SPAN = 3;
const FOLLOW_MS = 250;
const EMIT_COSTS_KEPT = 4096;
// Frames read from their planes are drawn for the preview at most this often.

export const STEP_BY_DECODER = '逐帧模式：按解码顺序逐帧判定';
export const stepBySeekText = (reason: string): string => `逐帧模式：${reason}，改为逐帧定位（较慢）`;

export function exactFrameSeconds(gap: number): number {
  const fps = 1 / gap;
  const whole = Math.round(fps);
  if (whole > 0 && Math.abs(fps - whole) <= whole * RATE_TOLERANCE) return 1 / whole;
  const ntsc = Math.round(fps * 1.001);
  if (ntsc > 0 && Math.abs(fps - ntsc / 1.001) <= fps * RATE_TOLERANCE) return 1001 / (ntsc * 1000);
  return gap;
}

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
  private readonly frameEvents = new Emitter<{ frame: RgbaFrame; meta: FrameMeta }>();
  private readonly endedEvents = new Emitter<void>();
  private readonly playStateEvents = new Emitter<void>();
  private readonly stepNoteEvents = new Emitter<{ text: string; slow: boolean }>();
  private taker: FrameTaker | null = null;
  // Milliseconds each emit held the page's thread, the last few thousand.
  readonly emitCosts: number[] = [];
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
  // Step mode's start: raised to cancel one that is still waiting; while it
  // waits, a position asked for is where stepping will start.
  private stepRun = 0;
  private preparing = false;
  private stepStart: number | null = null;
  // "seeked" may come before the sought frame is the one drawn: a stepped
  // frame is read once the element has presented it (or a while after).
  private presented = true;
  private presentHandle = 0;
  private presentTimer: ReturnType<typeof setTimeout> | null = null;
  private seekedWaiting = false;
  private pictureCurrent = false;
  // Step mode from the decoder: where the file's bytes come from, the opened
  // reader (or why there is none), and the time of the last frame it gave.
  private decodeFrom: DecodeInput | null = null;
  private decoded: DecodedFrames | null = null;
  private decodeOpening: Promise<void> | null = null;
  private decodeRefused = '';
  private decoding = false;
  private decodedTime = -1;
  private decodedTimes: number[] = [];
  // A decoder run plays until paused or at the end; paused, it holds its
  // place in the file and the element shows the frame judged last.
  private decodePaused = false;
  private decodeEnded = false;
  private wakeDecoder: (() => void) | null = null;
  private followAt = 0;
  private ownSeek = false;
  // The decoded frame the preview copy holds, and the position an own seek
  // of the element went to: the copy is offered while the two agree.
  private paintedTime = -1;
  private soughtTime = -1;
  private stepNoteText = '';
  // Real time's frames from the decoder: whether the open file needs them
  // (null until its first presented frame with a plane reader set; false
  // once given up), and the reader's cursor.
  private playbackWanted: boolean | null = null;
  private playback: PlaybackFrames | null = null;
  // Presented frames of a file read from the element's picture instead (the
  // decoder late or given up), for the benchmarks.
  elementReads = 0;
  private planeReader: PlaneReader | null = null;
  // The open file's colour tags (read from the file itself), or null for a stream.
  private fileTags: Promise<ColourTags> | null = null;
  private knownTags: ColourTags | null = null;
  private canvasNoted = false;
  private inFlight: Promise<void> | null = null;
  // Raised whenever the element's picture changes under a read in flight.
  private pictureEpoch = 0;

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
      this.playStateEvents.fire();
      this.endedEvents.fire();
    });
    for (const name of ['play', 'pause', 'emptied']) this.video.addEventListener(name, () => this.playStateEvents.fire());
    this.video.addEventListener('seeked', () => this.onSeeked());
    // While the decoder steps, a position set on the element from outside is
    // a seek of the stepping; its own catch-up seeks are not.
    this.video.addEventListener('seeking', () => {
      if (this.ownSeek) return;
      if (this.decoding && this.running && this.mode === 'step') this.runDecoder(this.video.currentTime);
    });
    this.video.addEventListener('seeked', () => {
      // The element caught up with the decoded frame the copy holds.
      if (this.ownSeek && this.decoding && this.paintedTime >= 0 && this.soughtTime === this.paintedTime) {
        this.pictureCurrent = true;
      }
      this.ownSeek = false;
    });
    // A new position or picture leaves the copy behind until the next frame,
    // and the frame it presents is no gap after the last one.
    for (const name of ['seeking', 'emptied']) {
      this.video.addEventListener(name, () => {
        this.pictureCurrent = false;
        this.pictureEpoch += 1;
        this.lastMediaTime = 0;
      });
    }
  }

  // Every listener has each frame read on this thread; step mode waits for
  // all of them before the next frame.
  onFrame(handler: FrameHandler): Disposable {
    return this.frameEvents.event(({ frame, meta }) => handler(frame, meta));
  }
  // The one taker of real-time frames before they are read here: a frame it
  // takes reaches no frame listener. A second taker while one holds them is
  // a wiring fault; the disposer gives the frames back.
  takeFrames(taker: FrameTaker): Disposable {
    if (this.taker) throw new Error(SECOND_OWNER);
    this.taker = taker;
    return { dispose: () => void (this.taker === taker && (this.taker = null)) };
  }
  // The one reader of a frame's planes; without one, every frame is read
  // through the canvas.
  readPlanes(reader: PlaneReader): Disposable {
    if (this.planeReader) throw new Error(SECOND_OWNER);
    this.planeReader = reader;
    return { dispose: () => void (this.planeReader === reader && (this.planeReader = null)) };
  }
  // The open file's colour tags once read (BT.601 until then); null for a stream.
  get colourTags(): ColourTags | null {
    return this.stream ? null : this.knownTags ?? UNTAGGED;
  }
  onEnded(listener: () => void): Disposable {
    return this.endedEvents.event(listener);
  }
  onPlayStateChange(listener: () => void): Disposable {
    return this.playStateEvents.event(listener);
  }
  // Told when step mode knows how it reaches a file's frames (slow: by seeks).
  onStepNote(listener: (text: string, slow: boolean) => void): Disposable {
    return this.stepNoteEvents.event(({ text, slow }) => listener(text, slow));
  }

  get advance(): AdvanceMode {
    return this.mode;
  }
  get paused(): boolean {
    if (this.decoding) return this.decodePaused || this.decodeEnded;
    return this.video.paused;
  }
  get currentTime(): number {
    if (this.decoding && this.decodedTime >= 0) return this.decodedTime;
    return finitePositive(this.video.currentTime);
  }
  // How step mode reaches the frames, for the status line: empty until a
  // file steps.
  get stepNote(): string {
    return this.stepNoteText;
  }
  get duration(): number {
    return finitePositive(this.video.duration);
  }
  get frameDuration(): number {
    return this.gaps.length ? exactFrameSeconds(Math.min(...this.gaps)) : DEFAULT_FRAME_SECONDS;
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
    this.fileTags = null;
    this.knownTags = null;
    this.stream = stream;
    this.video.removeAttribute('src');
    this.video.srcObject = stream;
    this.video.loop = false;
    this.video.removeAttribute('crossorigin');
    this.video.play().catch((e: unknown) => console.warn('[采集] 恢复播放失败：', e));
    this.begin();
  }

  // `decodeFrom` names the same file's bytes for step mode's decoder.
  useUrl(url: string, decodeFrom: DecodeInput | null = null): void {
    this.stop();
    this.decodeFrom = decodeFrom;
    this.pictureCurrent = false;
    // Untagged (BT.601) when the file cannot be read here: what the
    // command-line tool takes for a file without tags.
    this.knownTags = null;
    const tags = readColourTags(decodeFrom ?? { url }).then((t) => t ?? UNTAGGED);
    this.fileTags = tags;
    void tags.then((t) => {
      if (this.fileTags === tags) this.knownTags = t;
    });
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
      this.startStepping();
    } else {
      this.stepRun += 1;
      this.preparing = false;
      this.leaveDecoder();
      if (this.video.paused) this.video.play().catch(() => {});
      this.waitForFrame();
    }
  }

  pause(): void {
    this.video.pause();
    if (this.decoding && !this.decodePaused && !this.decodeEnded) {
      this.decodePaused = true;
      this.showDecodedPosition();
      this.playStateEvents.fire();
    }
  }

  resume(): void {
    if (this.decoding && this.running) {
      if (this.decodeEnded) this.runDecoder(0);
      else if (this.decodePaused) {
        this.decodePaused = false;
        this.wakeDecoder?.();
        this.playStateEvents.fire();
      }
      return;
    }
    this.video.play().catch((e: unknown) => console.warn('[采集] 恢复播放失败：', e));
    if (!this.running && (this.stream || this.video.src)) this.begin();
  }

  async playFrom(seconds: number): Promise<void> {
    const target = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
    if (this.mode === 'step' && this.preparing) {
      this.stepStart = target;
      return;
    }
    if (this.decoding) {
      this.runDecoder(target);
      return;
    }
    let sought = false;
    if (Math.abs(this.video.currentTime - target) > 0.01 || this.video.ended) {
      let seeked: Promise<void> | null = null;
      try {
        seeked = this.untilSeeked(400);
        this.dropQueuedStep();
        this.seekVideo(target);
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
    if (this.preparing) {
      this.stepStart = t;
      return;
    }
    if (this.decoding) {
      this.runDecoder(t);
      return;
    }
    try {
      this.dropQueuedStep();
      this.seekVideo(t);
    } catch (e) {
      console.warn('[视频] 定位失败：', e);
    }
  }

  stepFrame(n: number): boolean {
    if (!this.duration) return false;
    this.video.pause();
    this.seek(this.currentTime + n * this.frameDuration);
    return true;
  }

  stop(): void {
    this.running = false;
    this.cancelPresentWait();
    this.stepRun += 1;
    this.decoding = false;
    this.decodePaused = false;
    this.decodeEnded = false;
    this.wakeDecoder?.();
    this.decodedTime = -1;
    this.paintedTime = -1;
    this.closePlayback();
    this.playbackWanted = null;
    this.decoded?.close();
    this.decoded = null;
    this.decodeOpening = null;
    this.decodeFrom = null;
    this.decodeRefused = '';
    this.stepNoteText = '';
    this.preparing = false;
    this.stepStart = null;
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
      this.startStepping();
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
        this.emitPresented(facts.expectedDisplayTime > 0 ? facts.expectedDisplayTime : now, facts.mediaTime,
          facts.presentedFrames);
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

  // Just past the start of the frame after the one shown; none at the end
  // (a target pulled back onto the end margin could show the same frame again).
  private stepTarget(): number | null {
    const current = this.video.currentTime;
    const d = this.frameDuration;
    const target = (Math.floor((current + FRAME_EDGE / 2) / d) + 1) * d + FRAME_EDGE;
    return target <= Math.max(0, this.duration - END_MARGIN) && target > current + 0.0001 ? target : null;
  }

  // Stepping starts with the frame where the video stands (the first frame of
  // a file just opened), once the video can show it. Until real-time playback
  // has taught the frame gap, a few frames are played first to learn it, so
  // a file above 30 fps is stepped by its own frames from the first step.
  private startStepping(): void {
    const run = ++this.stepRun;
    this.closePlayback();
    this.cancelWaits();
    this.dropQueuedStep();
    this.video.pause();
    this.preparing = true;
    this.stepStart = null;
    const live = (): boolean => run === this.stepRun && this.running && this.mode === 'step';
    void (async () => {
      await this.untilDecodable();
      if (!live()) return;
      if (await this.decoderReady(live)) {
        if (!live()) return;
        this.preparing = false;
        const at = this.stepStart ?? this.currentTime;
        this.stepStart = null;
        this.runDecoder(at);
        return;
      }
      if (!live()) return;
      const start = this.video.currentTime;
      if (!this.gaps.length) await this.learnFrameGap(live);
      if (!live()) return;
      this.preparing = false;
      const at = this.stepStart ?? start;
      this.stepStart = null;
      try {
        // Its "seeked" emits the frame there and steps on.
        this.seekVideo(at);
      } catch (e) {
        console.warn('[视频] 定位失败：', e);
      }
    })();
  }

  // Opens the file's reader once per file; false (with the reason kept for
  // the status line) when the container or the codec is not for the page.
  private async decoderReady(live: () => boolean): Promise<boolean> {
    if (!this.decodeFrom) return false;
    await this.openReader();
    if (!live()) return false;
    if (this.decoded) {
      this.setStepNote(STEP_BY_DECODER, false);
      return true;
    }
    if (this.decodeRefused) this.setStepNote(stepBySeekText(this.decodeRefused), true);
    return false;
  }

  // The open file's reader, shared by step mode and real time; null when the
  // page cannot demux or decode the file (the reason kept for the status line).
  private async openReader(): Promise<DecodedFrames | null> {
    if (!this.decodeFrom) return null;
    if (!this.decoded && !this.decodeRefused) {
      const from = this.decodeFrom;
      this.decodeOpening ??= openDecodedFrames(from).then((r) => {
        if (this.decodeFrom !== from) {
          if (r.ok) r.frames.close();
          return;
        }
        if (r.ok) this.decoded = r.frames;
        else this.decodeRefused = r.reason;
      });
      await this.decodeOpening;
    }
    return this.decoded;
  }

  // A frame the element presented: from the element where its frames carry
  // planes, else from the decoder's copy of it where the file decodes in the
  // page, else the element's picture. Frames the element presents while the
  // decoder's copy is awaited are dropped, as for any read still running.
  private emitPresented(at: number, mediaTime: number, presentedFrames: number): void {
    if (this.playbackWanted === null && this.decodeFrom && !this.stream) this.playbackWanted = this.elementLacksPlanes();
    if (this.busy || this.stream || !this.decodeFrom || this.playbackWanted !== true ||
      (this.decodeRefused && !this.decoded)) {
      this.emit(at, mediaTime, presentedFrames);
      return;
    }
    this.busy = true;
    const run = this.stepRun;
    const waiting = this.playbackFrame(mediaTime).catch(() => null).then((frame) => {
      this.busy = false;
      if (this.inFlight === waiting) this.inFlight = null;
      const live = run === this.stepRun && this.running && this.mode === 'realtime';
      if (!frame) {
        if (live) {
          this.elementReads += 1;
          this.emit(at, mediaTime, presentedFrames);
        }
        return;
      }
      if (!live) {
        frame.close();
        return;
      }
      const width = frame.displayWidth, height = frame.displayHeight;
      const judged = this.emit(at, mediaTime, presentedFrames, {
        width, height, draw: (ctx) => ctx.drawImage(frame, 0, 0, width, height), frame: () => frame.clone(),
        presented: frame,
      });
      if (judged) void judged.finally(() => frame.close());
      else frame.close();
    });
    // A switch to step mode waits for this frame before its first decoded one.
    this.inFlight = waiting;
  }

  // Asked once per file, of the element's frame on show; unknown (null)
  // until there is a plane reader to ask.
  private elementLacksPlanes(): boolean | null {
    const reader = this.planeReader;
    if (!reader?.takes) return null;
    if (typeof VideoFrame === 'undefined') return false;
    let frame: VideoFrame;
    try {
      frame = new VideoFrame(this.video);
    } catch {
      // No frame of the element: the decoder's are the only ones with planes.
      return true;
    }
    try {
      return !reader.takes(frame);
    } finally {
      frame.close();
    }
  }

  private async playbackFrame(t: number): Promise<VideoFrame | null> {
    const reader = await this.openReader();
    if (!reader || this.playbackWanted === false) {
      this.closePlayback();
      return null;
    }
    if (this.playback?.reader !== reader) {
      this.closePlayback();
      this.playback = new PlaybackFrames(reader);
    }
    const got = await this.playback.frameAt(t, this.frameDuration);
    if (got.frame) return got.frame;
    if (got.givenUp) {
      console.info(playbackGivenUpNote(got.givenUp));
      this.playbackWanted = false;
      this.closePlayback();
    }
    return null;
  }

  private closePlayback(): void {
    this.playback?.close();
    this.playback = null;
  }

  // Judges the file's frames from the one at `from` on, each once, until the
  // end, a new position (which starts a run of its own) or a stop; a pause
  // holds the run where it is.
  private runDecoder(from: number): void {
    const reader = this.decoded;
    if (!reader) return;
    const run = ++this.stepRun;
    this.wakeDecoder?.();
    this.decoding = true;
    this.decodePaused = false;
    this.decodeEnded = false;
    // A new position is a jump, not a frame gap.
    this.decodedTimes = [];
    this.cancelWaits();
    this.dropQueuedStep();
    this.cancelPresentWait();
    this.video.pause();
    // The element shows where the run starts until its first frame is judged.
    this.decodedTime = -1;
    this.paintedTime = -1;
    this.pictureCurrent = false;
    try {
      this.ownSeek = true;
      this.video.currentTime = from;
    } catch {
      this.ownSeek = false;
    }
    this.playStateEvents.fire();
    const live = (): boolean => run === this.stepRun && this.running && this.mode === 'step' && this.decoded === reader;
    void (async () => {
      const frames = reader.frames(from);
      let turn = performance.now();
      try {
        for await (const { sample, time } of frames) {
          try {
            // A frame decoded as the pause came waits for the play.
            while (live() && this.decodePaused) await new Promise<void>((r) => (this.wakeDecoder = r));
            this.wakeDecoder = null;
            if (!live()) break;
            await this.emitDecoded(sample, time, reader.tags);
          } finally {
            sample.close();
          }
          if (performance.now() - turn >= DECODE_TURN_MS) {
            await new Promise((r) => setTimeout(r, 0));
            turn = performance.now();
            this.follow();
          }
          if (!live()) break;
        }
      } catch (e) {
        if (live()) {
          // A file that fails mid-way is stepped on by seeks from where the
          // decoder stopped.
          this.decoded = null;
          this.decodeRefused = e instanceof Error ? e.message : String(e);
          this.setStepNote(stepBySeekText(this.decodeRefused), true);
          reader.close();
          const at = Math.max(0, this.decodedTime);
          this.decoding = false;
          try {
            this.seekVideo(at);
          } catch {
            // the next user action starts stepping again
          }
          return;
        }
      } finally {
        await frames.return(undefined).catch(() => {});
      }
      if (live()) {
        this.decodeEnded = true;
        this.showDecodedPosition();
        this.playStateEvents.fire();
      }
    })();
  }

  private setStepNote(text: string, slow: boolean): void {
    if (text === this.stepNoteText) return;
    this.stepNoteText = text;
    console.info(`[视频] ${text}`);
    this.stepNoteEvents.fire({ text, slow });
  }

  // While frames are judged the element follows a few times a second, so the
  // position shown, and a test that reads the element, keep up.
  private follow(): void {
    const now = performance.now();
    if (now - this.followAt < FOLLOW_MS || this.video.seeking) return;
    this.followAt = now;
    this.showDecodedPosition(this.paintedTime);
  }

  // The element catches up with judging: it shows the last judged frame (or,
  // while frames are judged, the one the preview copy holds).
  private showDecodedPosition(at = this.decodedTime): void {
    if (at < 0) return;
    try {
      // Until the element has sought, the copy is not the frame it shows.
      this.pictureCurrent = false;
      this.ownSeek = true;
      this.soughtTime = at;
      this.video.currentTime = at + FRAME_EDGE;
    } catch {
      this.ownSeek = false;
    }
  }

  // Back to the element: it starts from where the decoder stood.
  private leaveDecoder(): void {
    if (!this.decoding) return;
    this.decoding = false;
    this.decodePaused = false;
    this.decodeEnded = false;
    this.wakeDecoder?.();
    this.showDecodedPosition();
  }

  private async emitDecoded(sample: { displayWidth: number; displayHeight: number; timestamp: number;
    draw(ctx: CanvasRenderingContext2D, dx: number, dy: number, w?: number, h?: number): void;
    toVideoFrame(): VideoFrame; }, time: number, tags: ColourTags): Promise<void> {
    // A frame of the element still being read (a switch to step mode) is
    // waited for, so no decoded frame is skipped as busy.
    while (this.busy && this.inFlight) await this.inFlight;
    const width = sample.displayWidth, height = sample.displayHeight;
    this.decodedTime = time;
    // Decoded frames teach the gap over three of them: containers that count
    // in milliseconds round 30 and 60 fps frames in a pattern of three.
    const times = this.decodedTimes;
    times.push(time);
    if (times.length > DECODED_SPAN + 1) times.shift();
    if (times.length === DECODED_SPAN + 1) this.noteGap((time - times[0]!) / DECODED_SPAN);
    await this.emit(time * 1000, time, 0,
      { width, height, draw: (ctx) => sample.draw(ctx, 0, 0, width, height), frame: () => sample.toVideoFrame() }, tags);
  }

  private untilDecodable(): Promise<void> {
    if (this.video.readyState >= HAVE_CURRENT_DATA) return Promise.resolve();
    return new Promise((resolve) => {
      const names = ['loadeddata', 'error', 'emptied'];
      const done = (): void => {
        for (const name of names) this.video.removeEventListener(name, done);
        resolve();
      };
      for (const name of names) this.video.addEventListener(name, done);
    });
  }

  // Plays until a few presented frames have given their media-time gaps (a
  // gap over frames the compositor skipped is divided by their count), then
  // pauses; bounded in time, and without per-frame callbacks nothing is learnt.
  private learnFrameGap(live: () => boolean): Promise<void> {
    const video = this.video;
    const request = video.requestVideoFrameCallback?.bind(video);
    if (!request) return Promise.resolve();
    return new Promise((resolve) => {
      let last: FrameFacts | null = null;
      let learnt = 0;
      let handle = 0;
      let finished = false;
      const finish = (): void => {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        if (handle) video.cancelVideoFrameCallback?.(handle);
        // Left playing when real time took over meanwhile.
        if (live()) video.pause();
        resolve();
      };
      const timer = setTimeout(finish, LEARN_LIMIT_MS);
      const onFrame = (_now: number, facts: FrameFacts): void => {
        handle = 0;
        if (!live()) return finish();
        if (last && facts.presentedFrames > last.presentedFrames && facts.mediaTime > last.mediaTime) {
          this.noteGap((facts.mediaTime - last.mediaTime) / (facts.presentedFrames - last.presentedFrames));
          learnt += 1;
        }
        last = { ...facts };
        if (learnt >= LEARN_GAPS) return finish();
        handle = request(onFrame);
      };
      handle = request(onFrame);
      video.play().catch(() => finish());
    });
  }

  private noteGap(gap: number): void {
    if (gap < 0.004 || gap > 0.25) return;
    this.gaps.push(gap);
    if (this.gaps.length > MAX_GAPS) this.gaps.shift();
  }

  private scheduleStep(): void {
    if (this.decoding || this.stepQueued || this.stepTarget() === null) return;
    this.stepQueued = true;
    this.animationHandle = requestAnimationFrame(() => {
      this.animationHandle = 0;
      this.stepQueued = false;
      // Taken from the position now, so a seek made meanwhile is stepped on from.
      const target = this.stepTarget();
      if (this.running && this.mode === 'step' && target !== null) this.seekVideo(target);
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

  private seekVideo(t: number): void {
    this.cancelPresentWait();
    const request = this.video.requestVideoFrameCallback?.bind(this.video);
    if (request) {
      this.presented = false;
      this.presentHandle = request(() => {
        this.presentHandle = 0;
        this.presented = true;
        if (this.seekedWaiting) this.emitStep();
      });
    }
    this.video.currentTime = t;
  }

  private cancelPresentWait(): void {
    if (this.presentHandle) this.video.cancelVideoFrameCallback?.(this.presentHandle);
    if (this.presentTimer !== null) clearTimeout(this.presentTimer);
    this.presentHandle = 0;
    this.presentTimer = null;
    this.presented = true;
    this.seekedWaiting = false;
  }

  private onSeeked(): void {
    if (!this.running || this.mode !== 'step' || this.busy || this.preparing || this.decoding) return;
    if (this.presented) {
      this.emitStep();
      return;
    }
    this.seekedWaiting = true;
    this.presentTimer = setTimeout(() => this.emitStep(), PRESENT_WAIT_MS);
  }

  private emitStep(): void {
    this.cancelPresentWait();
    if (!this.running || this.mode !== 'step' || this.busy || this.preparing) return;
    const position = this.video.currentTime;
    // The next step waits until this frame is judged.
    const judged = this.emit(position * 1000, position, 0);
    if (judged) void judged.then(() => this.scheduleStep());
    else this.scheduleStep();
  }

  private draw(width: number, height: number,
    picture?: { draw: (ctx: CanvasRenderingContext2D) => void }): RgbaFrame {
    this.paint(width, height, picture ? picture.draw : (ctx) => ctx.drawImage(this.video, 0, 0, width, height));
    return { data: this.ctx.getImageData(0, 0, width, height).data, width, height };
  }

  // The frame's facts, counted once per emitted frame.
  private count(at: number, mediaTime: number, presentedFrames: number, width: number, height: number): FrameMeta {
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
    // Only frames the video presented on its own teach the gap: a stepped
    // frame's time is where we sought, and the first step from a position
    // off the frame grid would teach a fraction of a frame.
    if (presentedFrames > 0 && Number.isFinite(mediaTime)) {
      if (this.lastMediaTime > 0 && mediaTime > this.lastMediaTime) {
        // Frames presented but not emitted (judging fell behind) lie inside
        // the gap: it spans dropped + 1 frames. Taken whole, a loaded run
        // would learn a long frame and step mode would then skip frames.
        this.noteGap((mediaTime - this.lastMediaTime) / (dropped + 1));
      }
      this.lastMediaTime = mediaTime;
    }
    return { at, mediaTime, presentedFrames, dropped, width, height, fps: this.fps };
  }

  // The frame from its planes when a plane reader is set and the frame can be
  // had as a `VideoFrame`; else (and where the reader refuses it) the canvas.
  private planeFrame(picture?: EmittedPicture): VideoFrame | null {
    if (!this.planeReader) return null;
    if (picture) return picture.frame ? picture.frame() : null;
    if (typeof VideoFrame === 'undefined') return this.noCanvasFrame('VideoFrame');
    try {
      return new VideoFrame(this.video);
    } catch (e) {
      return this.noCanvasFrame(e instanceof Error ? e.message : String(e));
    }
  }

  private noCanvasFrame(why: string): null {
    if (!this.canvasNoted) console.info(noVideoFrameNote(why));
    this.canvasNoted = true;
    return null;
  }

  private async readPlaneFrame(reader: PlaneReader, frame: VideoFrame, tags: ColourTags | null | undefined,
    epoch: number, picture?: EmittedPicture): Promise<RgbaFrame> {
    try {
      const own = tags !== undefined ? tags : this.fileTags ? await this.fileTags : null;
      const rgba = await reader.read(frame, own);
      if (rgba) {
        // The preview's copy: every element frame while the element still
        // shows it, and every decoded frame (offered once the element has
        // caught up with it).
        if (picture || epoch === this.pictureEpoch) {
          this.paint(rgba.width, rgba.height, (ctx) => ctx.drawImage(frame, 0, 0, rgba.width, rgba.height));
        } else if (!picture) {
          this.pictureCurrent = false;
        }
        return rgba;
      }
      const w = frame.displayWidth, h = frame.displayHeight;
      return this.draw(w, h, { draw: (ctx) => ctx.drawImage(frame, 0, 0, w, h) });
    } finally {
      frame.close();
    }
  }

  private paint(width: number, height: number, draw: (ctx: CanvasRenderingContext2D) => void): void {
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.pictureCurrent = false;
    draw(this.ctx);
    // A decoded frame runs ahead of the element: its copy is offered once the
    // element has caught up with it (an own seek to its time).
    if (this.decoding) this.paintedTime = this.decodedTime;
    else this.pictureCurrent = true;
  }

  // Returns a promise when the frame is read asynchronously (from its planes):
  // it settles once the handler has had the frame.
  private emit(at: number, mediaTime: number, presentedFrames: number, picture?: EmittedPicture,
    tags?: ColourTags | null): Promise<void> | undefined {
    const width = picture?.width ?? this.video.videoWidth, height = picture?.height ?? this.video.videoHeight;
    if (!width || !height || this.busy) return undefined;
    this.busy = true;
    const started = performance.now();
    const failed = (e: unknown): void => {
      if (!this.firstReadError) this.firstReadError = e instanceof Error ? e.message : String(e);
      console.warn(READ_FAILED_LOG, e);
    };
    const done = (): void => {
      this.busy = false;
      this.emitCosts.push(performance.now() - started);
      if (this.emitCosts.length > EMIT_COSTS_KEPT) this.emitCosts.shift();
    };
    let later = false;
    try {
      let meta: FrameMeta | null = null;
      if (this.taker && (!picture || picture.presented)) {
        meta = this.count(at, mediaTime, presentedFrames, width, height);
        if (this.taker(picture?.presented ?? this.video, meta)) {
          this.pictureCurrent = false;
          return undefined;
        }
      }
      const reader = this.planeReader;
      const epoch = this.pictureEpoch;
      const frame = this.planeFrame(picture);
      if (reader && frame) {
        later = true;
        const counted = meta;
        const judged = this.readPlaneFrame(reader, frame, tags, epoch, picture)
          .then((rgba) => this.frameEvents.fire({
            frame: rgba, meta: counted ?? this.count(at, mediaTime, presentedFrames, width, height),
          }))
          .catch(failed)
          .finally(() => {
            if (this.inFlight === judged) this.inFlight = null;
            done();
          });
        this.inFlight = judged;
        return judged;
      }
      const rgba = this.draw(width, height, picture);
      this.frameEvents.fire({ frame: rgba, meta: meta ?? this.count(at, mediaTime, presentedFrames, width, height) });
    } catch (e) {
      failed(e);
    } finally {
      if (!later) done();
    }
    return undefined;
  }
}
