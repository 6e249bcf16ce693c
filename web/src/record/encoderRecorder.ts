// The recorder where the platform's media recorder is missing or unsound
// (the desktop web view on GStreamer before 1.24): every new picture of the
// video element becomes a VideoFrame for a WebCodecs H.264 encoder, and the
// chunks are muxed into fragmented MP4. It behaves as a media recorder does
// (state, data events about once a time slice, error, stop), so the Recorder
// treats both alike.
//
// A slow encoder never holds up the page: while its queue is full, new
// pictures are dropped and counted.
import type { Roi } from '../common/track.ts';
import { createFragmentedMp4Muxer } from './fragmentedMp4.ts';
import type { FragmentedMp4Muxer } from './fragmentedMp4.ts';

// Frames waiting in the encoder beyond which a new picture is dropped: a
// second of them at most, and never so few that a short hiccup drops one.
export const ENCODE_QUEUE_LIMIT = 4;
// How often the recorder looks whether its source ended (a stopped track
// fires no event).
const SOURCE_CHECK_MS = 250;

// H.264 constrained baseline: decodes everywhere and loads as a sample video.
const AVC_LEVELS: readonly { level: number; frameMbs: number; mbPerSecond: number }[] = [
  { level: 0x1e, frameMbs: 1620, mbPerSecond: 40500 },
  { level: 0x1f, frameMbs: 3600, mbPerSecond: 108000 },
  { level: 0x20, frameMbs: 5120, mbPerSecond: 216000 },
  { level: 0x28, frameMbs: 8192, mbPerSecond: 245760 },
  { level: 0x2a, frameMbs: 8704, mbPerSecond: 522240 },
  { level: 0x32, frameMbs: 22080, mbPerSecond: 589824 },
  { level: 0x33, frameMbs: 36864, mbPerSecond: 983040 },
  { level: 0x34, frameMbs: 36864, mbPerSecond: 2073600 },
];
export const BASELINE_AVC = 'avc1.42E01E';

// The codec string whose level admits the picture size and rate.
export function avcCodecFor(width: number, height: number, fps: number): string {
  const mbs = Math.ceil(width / 16) * Math.ceil(height / 16);
  const rate = mbs * (fps >= 5 ? fps : 30);
  const fit = AVC_LEVELS.find((l) => mbs <= l.frameMbs && rate <= l.mbPerSecond) ?? AVC_LEVELS[AVC_LEVELS.length - 1]!;
  return `avc1.42E0${fit.level.toString(16).toUpperCase().padStart(2, '0')}`;
}

export function encoderConfig(codec: string, width: number, height: number, fps: number, bitrate: number): VideoEncoderConfig {
  return {
    codec, width, height, bitrate,
    framerate: fps >= 5 ? fps : 30,
    latencyMode: 'realtime',
    avc: { format: 'avc' },
  };
}

// The first config the platform's encoder accepts, asked before any
// configure (configuring an unsupported one can take a web view down); null
// when it accepts none.
export async function pickEncoderConfig(
  isConfigSupported: (config: VideoEncoderConfig) => Promise<boolean>,
  width: number, height: number, fps: number, bitrate: number,
): Promise<VideoEncoderConfig | null> {
  const codecs = [...new Set([avcCodecFor(width, height, fps), BASELINE_AVC])];
  for (const codec of codecs) {
    const config = encoderConfig(codec, width, height, fps, bitrate);
    try {
      if (await isConfigSupported(config)) return config;
    } catch {
      // A refusal by exception counts as not supported.
    }
  }
  return null;
}

export async function browserConfigSupported(config: VideoEncoderConfig): Promise<boolean> {
  if (typeof VideoEncoder === 'undefined') return false;
  return (await VideoEncoder.isConfigSupported(config)).supported === true;
}

export interface EncoderSource {
  stream: MediaStream; // the recorded stream, watched for its end
  video: HTMLVideoElement | null; // the preview; none makes a hidden one of the stream
  crop: Roi | null; // one lane, in frame pixels
  fps: number;
}

type Listener = (event: never) => void;

type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: () => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

export class EncoderRecorder {
  state: 'inactive' | 'recording' = 'inactive';
  private readonly listeners = new Map<string, Listener[]>();
  private encoder: VideoEncoder | null = null;
  private muxer: FragmentedMp4Muxer | null = null;
  private muxing: Promise<void> = Promise.resolve();
  private stopFeed: () => void = () => undefined;
  private sourceCheck: ReturnType<typeof setInterval> | null = null;
  private ownVideo: HTMLVideoElement | null = null;
  private startedAt = -1;
  private lastTimestamp = -1;
  private lastKeyAt = -Infinity;
  private keyIntervalUs = 1_000_000;
  private finishing: Promise<void> | null = null;
  private failed = false;
  dropped = 0;
  encoded = 0;

  constructor(private readonly config: VideoEncoderConfig, private readonly source: EncoderSource) {}

  addEventListener(type: string, listener: Listener): void {
    const list = this.listeners.get(type) ?? [];
    list.push(listener);
    this.listeners.set(type, list);
  }

  private emit(type: string, event: unknown): void {
    for (const l of this.listeners.get(type) ?? []) (l as (e: unknown) => void)(event);
  }

  start(timeslice: number): void {
    if (this.state === 'recording') throw new Error('已经在录制中');
    this.keyIntervalUs = Math.max(1, timeslice) * 1000;
    const encoder = new VideoEncoder({
      output: (chunk, meta) => {
        this.muxing = this.muxing.then(async () => {
          if (this.muxer && !this.failed) await this.muxer.add(chunk, meta);
        }).catch((error: unknown) => this.fail(error));
      },
      error: (error) => this.fail(error),
    });
    encoder.configure(this.config);
    this.encoder = encoder;
    this.state = 'recording';
    // The header is written before the first chunk reaches the muxer.
    this.muxing = createFragmentedMp4Muxer(timeslice / 1000, (bytes) => this.deliver(bytes)).then(
      (muxer) => {
        this.muxer = muxer;
      },
      (error: unknown) => this.fail(error),
    );
    this.stopFeed = this.feed();
    this.sourceCheck = setInterval(() => {
      if (this.source.stream.getVideoTracks().every((t) => t.readyState === 'ended')) void this.finish();
    }, SOURCE_CHECK_MS);
  }

  stop(): void {
    if (this.state !== 'recording') throw new Error('当前没有在录制');
    void this.finish();
  }

  // Each fragment goes out as one data event.
  private deliver(bytes: Uint8Array): void {
    this.emit('dataavailable', { data: new Blob([bytes as BlobPart]) });
  }

  private fail(error: unknown): void {
    if (this.failed) return;
    this.failed = true;
    const message = error instanceof Error ? error.message : String(error ?? '');
    this.emit('error', { error: { message } });
    void this.finish();
  }

  // Stops taking pictures, drains the encoder, writes the last fragment,
  // then the stop event, once.
  private finish(): Promise<void> {
    if (this.finishing) return this.finishing;
    this.state = 'inactive';
    this.stopFeed();
    if (this.sourceCheck) clearInterval(this.sourceCheck);
    this.sourceCheck = null;
    this.finishing = (async () => {
      const encoder = this.encoder;
      try {
        if (encoder && encoder.state === 'configured' && !this.failed) await encoder.flush();
      } catch (error) {
        this.fail(error);
      }
      await this.muxing;
      try {
        if (this.muxer && !this.failed) await this.muxer.finish();
      } catch (error) {
        this.fail(error);
      }
      if (encoder && encoder.state !== 'closed') encoder.close();
      this.ownVideo?.remove();
      this.ownVideo = null;
      this.emit('stop', {});
    })();
    return this.finishing;
  }

  // One picture of the video into the encoder, unless it is still busy.
  private take(picture: CanvasImageSource): void {
    const encoder = this.encoder;
    if (this.state !== 'recording' || !encoder || encoder.state !== 'configured') return;
    if (encoder.encodeQueueSize >= ENCODE_QUEUE_LIMIT) {
      this.dropped += 1;
      return;
    }
    const now = performance.now();
    if (this.startedAt < 0) this.startedAt = now;
    // Microseconds since the first picture, strictly increasing.
    const timestamp = Math.max(this.lastTimestamp + 1, Math.round((now - this.startedAt) * 1000));
    let frame: VideoFrame;
    try {
      frame = new VideoFrame(picture, { timestamp, duration: Math.round(1e6 / (this.config.framerate ?? 30)) });
    } catch {
      return; // No picture yet.
    }
    this.lastTimestamp = timestamp;
    const keyFrame = timestamp - this.lastKeyAt >= this.keyIntervalUs;
    if (keyFrame) this.lastKeyAt = timestamp;
    try {
      encoder.encode(frame, { keyFrame });
      this.encoded += 1;
    } catch (error) {
      this.fail(error);
    } finally {
      frame.close();
    }
  }

  // Follows the video's own frames where it reports them, else the frame
  // rate; a lane or a picture of another size is drawn to a canvas first.
  private feed(): () => void {
    const { width, height } = this.config;
    let video = this.source.video as FrameVideo | null;
    if (!video) {
      video = document.createElement('video') as FrameVideo;
      video.muted = true;
      video.playsInline = true;
      video.srcObject = new MediaStream(this.source.stream.getVideoTracks());
      // Kept in the document (out of sight) so the web view decodes it.
      video.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:0;pointer-events:none';
      document.body.append(video);
      void video.play().catch(() => undefined);
      this.ownVideo = video;
    }
    const v = video;
    const crop = this.source.crop;
    let canvas: HTMLCanvasElement | null = null;
    let ctx: CanvasRenderingContext2D | null = null;
    const picture = (): CanvasImageSource | null => {
      if (!crop && v.videoWidth === width && v.videoHeight === height) return v;
      if (!(v.videoWidth > 0)) return null;
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        ctx = canvas.getContext('2d', { alpha: false });
      }
      if (!ctx) return null;
      const r = crop ?? { x: 0, y: 0, w: v.videoWidth, h: v.videoHeight };
      ctx.drawImage(v, Math.max(0, r.x), Math.max(0, r.y), Math.max(2, r.w), Math.max(2, r.h), 0, 0, canvas.width, canvas.height);
      return canvas;
    };
    const step = (): void => {
      try {
        const p = picture();
        if (p) this.take(p);
      } catch {
        // A picture that cannot be drawn yet is skipped.
      }
    };
    let stopped = false;
    if (typeof v.requestVideoFrameCallback === 'function') {
      let handle = 0;
      const onFrame = (): void => {
        if (stopped) return;
        step();
        handle = v.requestVideoFrameCallback!(onFrame);
      };
      handle = v.requestVideoFrameCallback(onFrame);
      return () => {
        stopped = true;
        v.cancelVideoFrameCallback?.(handle);
      };
    }
    const timer = setInterval(step, 1000 / (this.source.fps >= 5 ? this.source.fps : 30));
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }
}

