// The video the page judges: which source is open (capture card or file),
// its names, its address and bytes, how a file advances (real time or frame
// by frame, remembered across sessions) and the playback controls on it.
import { openCaptureStream } from '../media/capture.ts';
import type { CameraSettings } from '../common/deviceConfig.ts';
import { FrameSource } from '../media/frameSource.ts';
import type { AdvanceMode } from '../media/frameSource.ts';
import type { DecodeInput } from '../media/decodedFrames.ts';
import type { SourceKind } from '../results/gateEvents.ts';

export const ADVANCE_MODE_KEY = 'kelmora_advance_mode';
export const REMUX_ONLY_EXTENSIONS: readonly string[] = ['ts', 'm2ts', 'mts', 'mkv', 'avi', 'flv', 'wmv', 'mpg'];
export const remuxOnlyMessage = (ext: string): string =>
  `浏览器模式无法解码 .${ext} 容器：请用桌面版程序打开，它会自动转换成 MP4`;
export const cannotPlayMessage = (label: string, message: string): string => `无法播放「${label}」：${message}`;
const OPEN_WAIT_MS = 15000;

export type PreferenceStore = Pick<Storage, 'getItem' | 'setItem'>;

export class VideoSource {
  kind: SourceKind = 'camera';
  singleSource = false;
  sourceLabel = '无信号';
  sourcePath: string | null = null;
  sourceName = '';
  sourceCacheId: string | null = null;
  activeVideoUrl = '';
  // The open file's bytes for a demuxer (none for a stream or a plain address).
  activeDecodeInput: DecodeInput | null = null;
  private objectUrl = '';
  statsError = '';

  constructor(readonly source: FrameSource, private readonly storage: PreferenceStore | null) {}

  async openCamera(settings: CameraSettings): Promise<MediaStream> {
    this.statsError = '';
    try {
      const stream = await openCaptureStream(settings);
      this.releaseObjectUrl();
      this.kind = 'camera';
      this.singleSource = false;
      this.sourceLabel = '采集卡';
      this.sourceName = '采集卡';
      this.sourcePath = null;
      this.sourceCacheId = null;
      this.activeVideoUrl = '';
      this.activeDecodeInput = null;
      this.source.useStream(stream);
      return stream;
    } catch (e) {
      this.statsError = e instanceof Error ? e.message : String(e);
      this.sourceLabel = '采集失败';
      throw e;
    }
  }

  // Lets go of the last file's object address unless it is the one opening again.
  releaseUnless(url: string): void {
    if (this.objectUrl && this.objectUrl !== url) this.releaseObjectUrl();
  }

  // Names the file as the source before it opens.
  nameFile(
    url: string, label: string, mode: 'sample' | 'verify', path: string | null, originalName: string,
    cacheId: string | null, decodeFrom: DecodeInput | null,
  ): void {
    this.kind = 'file';
    this.singleSource = mode === 'sample';
    this.sourceLabel = label;
    this.sourcePath = path;
    const lastPart = path ? (path.split(/[\\/]/).pop() ?? '') : '';
    this.sourceName = originalName || lastPart || label;
    this.sourceCacheId = cacheId;
    this.activeVideoUrl = url;
    this.activeDecodeInput = decodeFrom;
  }

  async playFile(url: string, label: string, decodeFrom: DecodeInput | null): Promise<void> {
    try {
      this.source.useUrl(url, decodeFrom);
      this.source.setAdvanceMode(this.advancePreference());
      await this.untilPlayable();
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      this.statsError = message;
      throw new Error(cannotPlayMessage(label, message));
    }
  }

  // A local file plays from an object address that lives as long as it is open.
  async openFile(file: File, open: (url: string) => Promise<void>): Promise<void> {
    const dot = file.name.lastIndexOf('.');
    const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : '';
    if (REMUX_ONLY_EXTENSIONS.includes(ext)) throw new Error(remuxOnlyMessage(ext));
    this.releaseObjectUrl();
    const url = URL.createObjectURL(file);
    try {
      await open(url);
    } catch (e) {
      URL.revokeObjectURL(url);
      throw e;
    }
    this.objectUrl = url;
  }

  private untilPlayable(): Promise<void> {
    const video = this.source.video;
    if (video.readyState >= 2) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = (error: string | null): void => {
        clearTimeout(timer);
        video.removeEventListener('loadeddata', ok);
        video.removeEventListener('error', bad);
        if (error === null) resolve();
        else reject(new Error(error));
      };
      const ok = (): void => done(null);
      const bad = (): void => done(video.error?.message || '视频无法解码');
      const timer = setTimeout(() => done('视频载入超时'), OPEN_WAIT_MS);
      video.addEventListener('loadeddata', ok);
      video.addEventListener('error', bad);
    });
  }

  close(): void {
    this.source.detach();
    this.releaseObjectUrl();
    this.activeVideoUrl = '';
    this.activeDecodeInput = null;
    this.sourceLabel = '已停止';
    this.sourcePath = null;
    this.sourceName = '';
    this.sourceCacheId = null;
    this.singleSource = false;
  }

  dispose(): void {
    this.source.detach();
    this.releaseObjectUrl();
  }

  private releaseObjectUrl(): void {
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = '';
  }

  private advancePreference(): AdvanceMode {
    if (this.kind !== 'file') return 'realtime';
    try {
      return this.storage?.getItem(ADVANCE_MODE_KEY) === 'step' ? 'step' : 'realtime';
    } catch {
      return 'realtime';
    }
  }

  get advanceMode(): AdvanceMode {
    return this.source.advance;
  }

  setAdvanceMode(mode: AdvanceMode): void {
    try {
      this.storage?.setItem(ADVANCE_MODE_KEY, mode);
    } catch {
      // a full or refused storage only loses the preference
    }
    if (this.kind === 'file') this.source.setAdvanceMode(mode);
  }

  // A stepped file runs on its media times, everything else on the page clock.
  get steppedFile(): boolean {
    return this.kind === 'file' && this.source.advance === 'step';
  }

  pause(): void {
    this.source.pause();
  }
  resume(): void {
    this.source.resume();
  }
  togglePlayback(): boolean | null {
    if (!this.hasPicture) return null;
    if (this.source.paused) {
      this.source.resume();
      return true;
    }
    this.source.pause();
    return false;
  }
  seek(t: number): void {
    this.source.seek(t);
  }
  seekAndPause(t: number): void {
    this.source.pause();
    this.source.seek(t);
  }
  stepFrame(n: number): boolean {
    return this.source.stepFrame(n);
  }
  get time(): number {
    return this.source.currentTime;
  }
  get duration(): number {
    return this.source.duration;
  }
  get paused(): boolean {
    return this.source.paused;
  }
  get hasPicture(): boolean {
    return this.source.video.videoWidth > 0;
  }
  get mediaStream(): MediaStream | null {
    return this.source.mediaStream;
  }
  // A stepped file's passes carry media times: its clock, in ms, is the
  // time of the frame shown; null while frames come on the page clock.
  get mediaClockMs(): number | null {
    return this.steppedFile ? this.source.currentTime * 1000 : null;
  }
}
