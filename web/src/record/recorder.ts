// Records the capture picture, whole or one lane cropped, and hands each
// encoded chunk to a recording sink (the desktop's recording file, or a
// download in browser mode). The encoder is the web platform's media recorder
// where it has one; else WebCodecs H.264 into fragmented MP4, where the
// platform's encoder accepts the config. It consumes the capture stream
// beside the judging and never touches it.
//
// One Recorder makes one recording: start, then stop, which resolves once the
// last chunk is written and the file is finished.
import { errorText } from '../bridge/desktop.ts';
import { openRecordingSink } from '../bridge/recording.ts';
import type { RecordingSink } from '../bridge/recording.ts';
import {
  evenSize, pickRecordingFormat, recordingBitrate, recordingFallbackStem, recordingFileName,
} from '../common/recording.ts';
import type { Roi } from '../common/track.ts';
import { browserConfigSupported, EncoderRecorder, pickEncoderConfig } from './encoderRecorder.ts';
import type { EncoderSource } from './encoderRecorder.ts';
import { clearRecordingMark, markRecordingOpen, pageGuardStore } from './recordingGuard.ts';
import type { GuardStore } from './recordingGuard.ts';

export interface RecordingOptions {
  width: number;
  height: number;
  fps: number;
  lane: number; // 0 the whole picture, 1..4 one lane
  crop: Roi | null; // that lane's viewport in frame pixels
  video: HTMLVideoElement | null;
  dir: string; // empty: the default recording folder
  eventText: string;
}

export interface RecordingResult {
  path: string;
  bytes: number;
  durationMs: number;
  name: string;
  // Pictures left out because the encoder was still busy.
  droppedFrames: number;
  // Pictures the WebCodecs encoder took (0 with the media recorder).
  encodedFrames: number;
}

export const ALREADY_RECORDING = '已经在录制中';
export const NO_VIDEO_TRACK = '当前视频源没有画面轨道，无法录制';
export const NOT_RECORDING = '当前没有在录制';
export const NO_RECORDING_CANVAS = '无法创建录制画布';
export const LOG_PREFIX = '[录制]';
export const NO_RECORDING_ENCODER = '当前环境不支持录制：没有媒体录制器，WebCodecs 也不接受 H.264 编码';

const TIME_SLICE_MS = 1000;
// A recorder that ended by itself (error, source gone) has queued its last
// chunk and its stop event already; this bounds the wait for them.
export const LATE_STOP_EVENT_MS = 1000;
// A recorder asked to stop drains its encoder first (WebKitGTK gives it up
// to 2 s); one that never answers keeps the file open no longer than this.
export const STOP_EVENT_LIMIT_MS = 15000;

export function incompleteFileText(failure: string, path: string): string {
  return path ? `${failure}（录像文件不完整：${path} 只含写入成功的部分）` : `${failure}（录像文件不完整）`;
}

// What the recorder needs of the platform's media recorder.
export interface PlatformRecorder {
  readonly state: string;
  start(timeslice: number): void;
  stop(): void;
  addEventListener(type: 'dataavailable', listener: (event: { data: Blob }) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
  addEventListener(type: 'stop', listener: () => void): void;
}

export interface CroppedStream {
  stream: MediaStream;
  stop(): void;
}

// The WebCodecs recorder: a platform recorder that also counts what it dropped.
export interface EncodingRecorder extends PlatformRecorder {
  readonly dropped: number;
  readonly encoded: number;
}

// The platform seams, replaced in tests.
export interface RecorderPlatform {
  isTypeSupported(mimeType: string): boolean;
  createRecorder(stream: MediaStream, options: MediaRecorderOptions): PlatformRecorder;
  // Absent: the platform's media recorder is there.
  hasMediaRecorder?(): boolean;
  isEncoderConfigSupported?(config: VideoEncoderConfig): Promise<boolean>;
  createEncoderRecorder?(config: VideoEncoderConfig, source: EncoderSource): EncodingRecorder;
  // Where the note of a running recording is kept; absent: nowhere.
  guardStore?(): GuardStore | null;
  videoOnly(stream: MediaStream): MediaStream;
  cropStream(video: HTMLVideoElement, rect: Roi, fps: number): CroppedStream;
  openSink(fileName: string, dir: string): Promise<RecordingSink>;
  now(): number;
  date(): Date;
  log(text: string): void;
  // Resolves after ms.
  wait(ms: number): Promise<void>;
}

export const browserRecorderPlatform: RecorderPlatform = {
  isTypeSupported: (mimeType) => MediaRecorder.isTypeSupported(mimeType),
  createRecorder: (stream, options) => new MediaRecorder(stream, options),
  hasMediaRecorder: () => typeof MediaRecorder !== 'undefined',
  isEncoderConfigSupported: browserConfigSupported,
  createEncoderRecorder: (config, source) => new EncoderRecorder(config, source),
  guardStore: pageGuardStore,
  videoOnly: (stream) => new MediaStream(stream.getVideoTracks()),
  cropStream: (video, rect, fps) => cropCaptureStream(video, rect, fps),
  openSink: openRecordingSink,
  now: () => Date.now(),
  date: () => new Date(),
  log: (text) => console.info(text),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: () => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

// One lane of the picture on a canvas of its own, as a stream. It follows the
// video's own frames where the element reports them, so the recording has
// the source's frames and no repeats; else it redraws every animation frame.
export function cropCaptureStream(video: HTMLVideoElement, rect: Roi, fps: number): CroppedStream {
  const canvas = document.createElement('canvas');
  canvas.width = evenSize(rect.w);
  canvas.height = evenSize(rect.h);
  const ctx = canvas.getContext('2d', { alpha: false });
  if (!ctx) throw new Error(NO_RECORDING_CANVAS);
  const sx = Math.max(0, rect.x), sy = Math.max(0, rect.y);
  const sw = Math.max(2, rect.w), sh = Math.max(2, rect.h);
  let stopped = false;
  const draw = (): void => {
    try {
      ctx.drawImage(video, sx, sy, sw, sh, 0, 0, canvas.width, canvas.height);
    } catch {
      // No frame yet: the canvas keeps its last picture.
    }
  };
  draw();
  const v = video as FrameVideo;
  if (typeof v.requestVideoFrameCallback === 'function') {
    const stream = canvas.captureStream();
    const track = stream.getVideoTracks()[0] as (MediaStreamTrack & { requestFrame?: () => void }) | undefined;
    let handle = 0;
    const onFrame = (): void => {
      if (stopped) return;
      draw();
      track?.requestFrame?.();
      handle = v.requestVideoFrameCallback!(onFrame);
    };
    handle = v.requestVideoFrameCallback(onFrame);
    return {
      stream,
      stop: () => {
        stopped = true;
        v.cancelVideoFrameCallback?.(handle);
      },
    };
  }
  const stream = canvas.captureStream(fps >= 5 ? fps : 30);
  let frame = 0;
  const loop = (): void => {
    if (stopped) return;
    draw();
    frame = requestAnimationFrame(loop);
  };
  frame = requestAnimationFrame(loop);
  return {
    stream,
    stop: () => {
      stopped = true;
      cancelAnimationFrame(frame);
    },
  };
}

let webCodecsRefused = false;

export class Recorder {
  private recorder: PlatformRecorder | null = null;
  private encoding: EncodingRecorder | null = null;
  private sink: RecordingSink | null = null;
  private fileName = '';
  private startedAt = 0;
  private writes: Promise<void> = Promise.resolve();
  private failure = '';
  private crop: CroppedStream | null = null;
  private starting = false;
  // Resolves with the recorder's stop event, whenever it comes.
  private stopped: Promise<void> = Promise.resolve();
  private stopFired = false;
  // Set once this recording's file is being finished.
  private session = { closed: false };

  constructor(private readonly platform: RecorderPlatform = browserRecorderPlatform) {}

  // Either encoder may be there. Whether WebCodecs takes an H.264 config is
  // asked again at every start; after probe, a refusal counts here already.
  static isSupported(): boolean {
    if (typeof MediaRecorder !== 'undefined') return true;
    return typeof VideoEncoder !== 'undefined' && !webCodecsRefused;
  }

  // Asks the platform's encoder once, so the record button can tell before
  // it is clicked that nothing here records.
  static async probe(platform: RecorderPlatform = browserRecorderPlatform): Promise<boolean> {
    if (platform.hasMediaRecorder?.() ?? true) return true;
    const supported = platform.isEncoderConfigSupported;
    const config = supported ? await pickEncoderConfig(supported, 1920, 1080, 30, recordingBitrate(1920, 1080, 30)) : null;
    webCodecsRefused = config === null;
    return !webCodecsRefused;
  }

  get active(): boolean {
    return this.recorder?.state === 'recording';
  }

  get elapsedMs(): number {
    return this.startedAt > 0 ? this.platform.now() - this.startedAt : 0;
  }

  get error(): string {
    return this.failure;
  }

  async start(stream: MediaStream, options: RecordingOptions): Promise<void> {
    // Locked from the first call until it resolved: a second start while the
    // sink opens never makes a second file.
    if (this.starting || this.recorder) throw new Error(ALREADY_RECORDING);
    if (stream.getVideoTracks().length === 0) throw new Error(NO_VIDEO_TRACK);
    this.starting = true;
    try {
      await this.open(stream, options);
    } finally {
      this.starting = false;
    }
  }

  private async open(stream: MediaStream, options: RecordingOptions): Promise<void> {
    const p = this.platform;
    const crop = options.crop && options.video ? options.crop : null;
    const lane = crop ? Math.max(0, Math.floor(options.lane)) : 0;
    const mediaRecorder = p.hasMediaRecorder?.() ?? true;
    // WebCodecs needs even sizes itself; the media recorder gets the picture as it is.
    const width = crop ? evenSize(crop.w) : mediaRecorder ? options.width : evenSize(options.width);
    const height = crop ? evenSize(crop.h) : mediaRecorder ? options.height : evenSize(options.height);
    const bitrate = recordingBitrate(width, height, options.fps);
    // The encoder is chosen before the file exists: a refusal leaves none.
    let config: VideoEncoderConfig | null = null;
    if (!mediaRecorder) {
      const supported = p.isEncoderConfigSupported;
      config = supported && p.createEncoderRecorder
        ? await pickEncoderConfig(supported, width, height, options.fps, bitrate) : null;
      if (!config) throw new Error(NO_RECORDING_ENCODER);
    }
    const format = config
      ? { mimeType: `video/mp4;codecs=${config.codec}`, extension: 'mp4' }
      : pickRecordingFormat((type) => p.isTypeSupported(type));
    const formatText = config ? `${format.mimeType}（WebCodecs 分段 MP4）` : format.mimeType ?? '默认编码';
    const fileName = recordingFileName(options.eventText, recordingFallbackStem(lane), format.extension, p.date());
    const sink = await p.openSink(fileName, options.dir);

    let cropped: CroppedStream | null = null;
    let recorder: PlatformRecorder;
    let encoding: EncodingRecorder | null = null;
    try {
      if (config) {
        encoding = p.createEncoderRecorder!(config, { stream, video: options.video, crop, fps: options.fps });
        recorder = encoding;
      } else {
        cropped = crop && options.video ? p.cropStream(options.video, crop, options.fps) : null;
        const recorded = cropped ? cropped.stream : p.videoOnly(stream);
        const recorderOptions: MediaRecorderOptions = { videoBitsPerSecond: bitrate };
        if (format.mimeType) recorderOptions.mimeType = format.mimeType;
        recorder = p.createRecorder(recorded, recorderOptions);
      }
    } catch (error) {
      if (cropped) releaseStream(cropped);
      await sink.close().catch(() => undefined);
      throw new Error(errorText(error));
    }

    this.stopFired = false;
    this.stopped = new Promise((resolve) => recorder.addEventListener('stop', () => {
      this.stopFired = true;
      resolve();
    }));
    const session = { closed: false };
    recorder.addEventListener('dataavailable', (event) => {
      const chunk = event.data;
      // A chunk after the file was finished has nowhere to go.
      if (!chunk || chunk.size === 0 || session.closed) return;
      // One append at a time, in the recorder's order; a failure is kept and
      // the later chunks are still written.
      this.writes = this.writes
        .then(async () => sink.write(new Uint8Array(await chunk.arrayBuffer())))
        .catch((error: unknown) => {
          if (this.failure) return;
          this.failure = `写入录制文件失败：${errorText(error)}`;
          p.log(`${LOG_PREFIX} ${this.failure}`);
        });
    });
    recorder.addEventListener('error', (event) => {
      const inner = (event as Event & { error?: { message?: string } }).error;
      this.failure = `录制中断：${inner?.message || '未知错误'}`;
      p.log(`${LOG_PREFIX} ${this.failure}`);
    });
    try {
      recorder.start(TIME_SLICE_MS);
    } catch (error) {
      if (cropped) releaseStream(cropped);
      await sink.close().catch(() => undefined);
      throw new Error(errorText(error));
    }
    this.recorder = recorder;
    this.encoding = encoding;
    this.session = session;
    this.sink = sink;
    this.crop = cropped;
    this.fileName = fileName;
    this.startedAt = p.now();
    this.failure = '';
    markRecordingOpen(p.guardStore?.() ?? null, { name: fileName, startedAt: this.startedAt });
    p.log(`${LOG_PREFIX} 开始：${fileName} · ${width}×${height} · ${formatText} · ${Math.round(bitrate / 1000)} kbps`);
  }

  async stop(): Promise<RecordingResult> {
    const recorder = this.recorder, sink = this.sink;
    if (!recorder || !sink) {
      this.releaseCapture();
      throw new Error(NOT_RECORDING);
    }
    const durationMs = this.elapsedMs;
    const endedBySelf = recorder.state === 'inactive';
    if (!endedBySelf) {
      try {
        recorder.stop();
      } catch {
        // Went inactive meanwhile: its stop event is queued or gone.
      }
    }
    // The stop event brings the last chunk; one that already fired is not
    // waited for, and one that never comes holds the file no longer than the bound.
    // The WebCodecs recorder that ended by itself may still be draining its
    // encoder and writing its last fragment: it gets the long bound.
    if (!this.stopFired) {
      const late = endedBySelf && !this.encoding ? LATE_STOP_EVENT_MS : STOP_EVENT_LIMIT_MS;
      await Promise.race([this.stopped, this.platform.wait(late)]);
    }
    this.session.closed = true;
    await this.writes;

    let finished: { path: string; bytes: number } | null = null;
    let closeError = '';
    try {
      finished = await sink.close();
    } catch (error) {
      closeError = errorText(error);
    }
    this.releaseCapture();
    clearRecordingMark(this.platform.guardStore?.() ?? null);
    const failure = this.failure;
    const name = this.fileName;
    const droppedFrames = this.encoding?.dropped ?? 0;
    const encodedFrames = this.encoding?.encoded ?? 0;
    if (droppedFrames > 0) this.platform.log(`${LOG_PREFIX} 编码跟不上，丢弃 ${droppedFrames} 帧`);
    this.recorder = null;
    this.encoding = null;
    this.sink = null;
    this.fileName = '';
    this.startedAt = 0;
    this.writes = Promise.resolve();
    if (failure) throw new Error(incompleteFileText(failure, finished?.path ?? ''));
    if (closeError || !finished) throw new Error(closeError);
    return { path: finished.path, bytes: finished.bytes, durationMs, name, droppedFrames, encodedFrames };
  }

  releaseCapture(): void {
    if (this.crop) releaseStream(this.crop);
    this.crop = null;
  }
}

function releaseStream(cropped: CroppedStream): void {
  cropped.stop();
  for (const track of cropped.stream.getTracks()) track.stop();
}
