// Learning a sample set and adding a cross mark from the sample video. Both
// grab frames through a hidden grabber of their own, which takes seconds of
// seeking: each run takes the track generation when it starts, and what it
// grabbed is stored only into that track, merged into the lists as they are
// when it ends (see samplePools).
import { SAMPLE_PHASES, type CrossMark, type PoolSample } from '../common/track.ts';
import { MAX_SAMPLE_SETS, dominantSampleGap, learnFrameTimes, learnWindowOfSim, normalizeSampleGap } from '../common/pool.ts';
import { clampGray, extractSignature, type RgbaFrame, type Signature } from '../common/signature.ts';
import { nextSetIndex, sampleFromVideo, isSetIndex, type VideoIdentity } from '../common/sampleSource.ts';
import { laneViewports, roiInViewport } from '../common/viewports.ts';
import { errorText } from '../bridge/desktop.ts';
import { openFrameGrabber } from '../media/decodedGrabber.ts';
import type { DecodeInput } from '../media/decodedFrames.ts';
import type { PlaneReader } from '../media/frameSource.ts';
import { CorePixels } from '../worker/corePixels.ts';
import { storeCrossMarks, storeLearnedSet, UNKNOWN_GATE } from '../tracks/samplePools.ts';
import type { TrackKeeper } from '../tracks/trackKeeper.ts';
import type { AppController } from './appController.ts';

export const BUSY_LEARNING = '正在抽取中，请稍候';
export const BUSY_GRABBING = '正在抓取画面，请稍候';
export const LEARN_NOT_SAMPLE = '只有采样视频能自动学习';
export const MARK_NOT_SAMPLE = '只有采样视频能添加穿门标记';
export const LEARN_GRID = '当前是 4 通道（2×2 四宫格）：采样只能在 1 通道下做，请先把顶栏切回「1 通道 · 整幅画面」';
export const MARK_GRID = '当前是 4 通道（2×2 四宫格）：穿门标记只能在 1 通道下添加，请先把顶栏切回「1 通道 · 整幅画面」';
export const NO_VIDEO_URL = '找不到当前视频地址：请重新「打开采样视频」';
export const TOO_MANY_SETS = '最多 15 套：再多不会更准，可以先删掉旧套再学';
export const AT_THE_EDGE = '标注位置太靠边，前后没有可抽取的画面';
export const NO_FRAME = '抓不到这一帧画面：请重新「打开采样视频」';
export const MARK_SAME_SOURCE_SECONDS = 0.02;
export const markedAlreadyMessage = (label: string, t: number): string =>
  `「${label}」在 ${t.toFixed(2)} 秒已经标过了：换一帧再标，或先删掉旧标记`;

// What a run needs of a grabber (the decoder's, else the hidden video element's).
export interface FrameGrab {
  readonly duration: number;
  // `nearest`: the frame nearest a planned frame time, not the one on show at t.
  grab(t: number, nearest?: boolean): Promise<RgbaFrame | null>;
  close(): void;
}

export interface SamplingOptions {
  openGrabber?: (url: string, frameSeconds: number, decodeFrom: DecodeInput | null, planes: PlaneReader | null)
    => Promise<FrameGrab>;
  thumbnail?: (frame: RgbaFrame) => string | undefined;
  now?: () => number;
}

// Two canvases made once and reused: the frame at full size, then the
// thumbnail drawn scaled from it, as a JPEG at quality 0.7.
let canvases: { full: HTMLCanvasElement; small: HTMLCanvasElement } | null = null;
export function thumbnailDataUrl(frame: RgbaFrame, longest = 96): string | undefined {
  try {
    canvases ??= { full: document.createElement('canvas'), small: document.createElement('canvas') };
    const { full, small } = canvases;
    full.width = frame.width;
    full.height = frame.height;
    const fctx = full.getContext('2d');
    const sctx = small.getContext('2d');
    if (!fctx || !sctx) throw new Error('无法创建 2D 画布');
    const pixels = new Uint8ClampedArray(frame.data.buffer as ArrayBuffer, frame.data.byteOffset, frame.width * frame.height * 4);
    fctx.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
    const scale = Math.min(1, longest / Math.max(frame.width, frame.height));
    small.width = Math.max(16, Math.round(frame.width * scale));
    small.height = Math.max(16, Math.round(frame.height * scale));
    sctx.drawImage(full, 0, 0, small.width, small.height);
    return small.toDataURL('image/jpeg', 0.7);
  } catch (error) {
    console.warn('[采样] 生成缩略图失败：', error);
    return undefined;
  }
}

export class SampleCapture {
  // The grabbed frames' planes through the judge core once it is loaded, so a
  // sample holds the pixels qx-cli sees; a reader of its own for each grabber
  // (reads are asynchronous and keep their planes in the reader).
  private planeReader(): PlaneReader | null {
    const core = this.app.loadedCore();
    return core ? new CorePixels(core) : null;
  }

  private learning = false;
  private marking = false;
  private readonly openGrabber: (url: string, frameSeconds: number, decodeFrom: DecodeInput | null,
    planes: PlaneReader | null) => Promise<FrameGrab>;
  private readonly thumbnail: (frame: RgbaFrame) => string | undefined;
  private readonly now: () => number;

  constructor(private readonly app: AppController, private readonly keeper: TrackKeeper, options: SamplingOptions = {}) {
    this.openGrabber = options.openGrabber ?? openFrameGrabber;
    this.thumbnail = options.thumbnail ?? ((frame) => thumbnailDataUrl(frame));
    this.now = options.now ?? (() => Date.now());
  }

  get isLearning(): boolean {
    return this.learning;
  }

  get isMarking(): boolean {
    return this.marking;
  }

  get canCaptureSamples(): boolean {
    return this.app.isSampleVideo && this.app.viewportMode === 'single';
  }

  private get identity(): VideoIdentity {
    const a = this.app;
    return { cacheId: a.sourceCacheId, path: a.sourcePath, name: a.sourceName, label: a.sourceLabel };
  }

  markMatchesSource(mark: CrossMark): boolean {
    return sampleFromVideo(mark, this.identity);
  }

  // The gate's own dominant gap, else the track's.
  sampleGapFor(gateId: string): number {
    return dominantSampleGap(this.keeper.pools.get(gateId) ?? []) ?? normalizeSampleGap(this.app.config.learnGapSeconds);
  }

  // The signature over the capture region of a grabbed single-lane frame,
  // held to the range the track file keeps, so a pool judges alike before
  // and after a save and reload.
  signatureOf(frame: RgbaFrame): Signature {
    const viewport = laneViewports(frame.width, frame.height, 'single')[0]!.viewport;
    return clampGray(extractSignature(frame, roiInViewport(viewport, this.app.captureRoiOf(frame)), this.app.config.sim.cols));
  }

  private whereFrom(): Pick<PoolSample, 'videoPath' | 'cacheId'> {
    const out: Pick<PoolSample, 'videoPath' | 'cacheId'> = {};
    if (this.app.sourcePath) out.videoPath = this.app.sourcePath;
    if (this.app.sourceCacheId) out.cacheId = this.app.sourceCacheId;
    return out;
  }

  async learnFromSampleVideo(gateId: string, t: number, setIndex: number): Promise<string | null> {
    const app = this.app;
    if (this.learning) return BUSY_LEARNING;
    if (!app.isSampleVideo) return LEARN_NOT_SAMPLE;
    if (app.viewportMode !== 'single') return LEARN_GRID;
    const url = app.activeVideoUrl;
    if (!url) return NO_VIDEO_URL;
    const pool = this.keeper.pools.get(gateId) ?? [];
    const sets = new Set(pool.map((s) => s.setIndex));
    if (!sets.has(setIndex) && sets.size >= MAX_SAMPLE_SETS) return TOO_MANY_SETS;
    const generation = this.keeper.generation;
    this.learning = true;
    let grabber: FrameGrab | null = null;
    try {
      grabber = await this.openGrabber(url, app.source.frameDuration, app.activeDecodeInput, this.planeReader());
      const gap = this.sampleGapFor(gateId);
      const times = learnFrameTimes(t, grabber.duration, app.source.frameDuration, gap, learnWindowOfSim(app.config.sim));
      if (!times.before.length && !times.cross.length && !times.after.length) return AT_THE_EDGE;
      const grabbed: PoolSample[] = [];
      for (const phase of SAMPLE_PHASES) {
        for (const at of times[phase]) {
          const frame = await grabber.grab(at, true);
          if (!frame) continue;
          const sample: PoolSample = { phase, setIndex, signature: this.signatureOf(frame) };
          const thumb = this.thumbnail(frame);
          if (thumb) sample.thumb = thumb;
          grabbed.push({ ...sample, videoId: app.sourceLabel, ...this.whereFrom(), mediaTime: at, gapSeconds: gap });
        }
      }
      return storeLearnedSet(this.keeper, generation, gateId, setIndex, grabbed);
    } catch (error) {
      return `自动学习失败：${errorText(error)}`;
    } finally {
      grabber?.close();
      this.learning = false;
    }
  }

  async addCrossMark(gateId: string): Promise<{ error: string | null; setIndex: number | null }> {
    const app = this.app;
    const refuse = (error: string) => ({ error, setIndex: null });
    if (this.marking || this.learning) return refuse(BUSY_GRABBING);
    if (!app.isSampleVideo) return refuse(MARK_NOT_SAMPLE);
    if (app.viewportMode !== 'single') return refuse(MARK_GRID);
    if (!this.keeper.gates().some((g) => g.id === gateId)) return refuse(UNKNOWN_GATE);
    const url = app.activeVideoUrl;
    if (!url) return refuse(NO_VIDEO_URL);
    app.pauseVideo();
    const t = Math.round(app.videoTime * 1000) / 1000;
    const own = (this.keeper.marks.get(gateId) ?? []).filter((m) => this.markMatchesSource(m));
    if (own.some((m) => Math.abs(m.mediaTime - t) < MARK_SAME_SOURCE_SECONDS)) {
      return refuse(markedAlreadyMessage(app.sourceLabel, t));
    }
    const generation = this.keeper.generation;
    this.marking = true;
    let grabber: FrameGrab | null = null;
    try {
      grabber = await this.openGrabber(url, app.source.frameDuration, app.activeDecodeInput, this.planeReader());
      const frame = await grabber.grab(t);
      if (!frame) return refuse(NO_FRAME);
      const mark: CrossMark = { videoName: app.sourceName || app.sourceLabel, ...this.whereFrom(), mediaTime: t, signature: this.signatureOf(frame) };
      const thumb = this.thumbnail(frame);
      if (thumb) mark.thumb = thumb;
      mark.markedAt = this.now();
      // The list as it is now: marks removed while grabbing stay removed.
      const current = this.keeper.marks.get(gateId) ?? [];
      const first = current.find((m) => this.markMatchesSource(m));
      mark.setIndex = first && isSetIndex(first.setIndex) ? first.setIndex : nextSetIndex(current);
      const marks = [...current, mark].sort((a, b) => (a.setIndex ?? 0) - (b.setIndex ?? 0) || a.mediaTime - b.mediaTime);
      const error = storeCrossMarks(this.keeper, generation, gateId, marks);
      return error ? refuse(error) : { error: null, setIndex: mark.setIndex };
    } catch (error) {
      return refuse(`添加标记失败：${errorText(error)}`);
    } finally {
      grabber?.close();
      this.marking = false;
    }
  }
}
