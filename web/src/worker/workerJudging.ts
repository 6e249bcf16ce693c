// The page's side of the judging worker: starts it from the page's own
// script, hands it the compiled judge core, sessions and frames, and passes
// its answers on. Where the platform lacks workers, `VideoFrame` or an
// off-screen canvas, or the worker cannot start, there is none and the page
// judges on its own thread.
import type { ColourTags } from '../common/colourTags.ts';
import type { FrameResult, SessionInfo } from '../judge/coreJson.ts';
import type { FromWorker, JudgedMeta, ToWorker, WorkerCaps } from './judgeMessages.ts';
import { JUDGE_WORKER_NAME, judgeWorkerScript } from './judgeWorker.ts';

export const IN_THREAD_NOTE = '[判定] 当前环境不能在后台线程判定（没有 Worker / VideoFrame / OffscreenCanvas），改在页面主线程判定';
export const workerFailedNote = (message: string): string => `[判定] 判定线程启动失败，改在页面主线程判定：${message}`;
export const TRACK_IN_WORKER = '[判定] 采集画面由判定线程直接读取';
export const TRACK_FROM_ELEMENT = '[判定] 采集画面经页面视频元素交给判定线程';

const START_LIMIT_MS = 10000;

export interface WorkerResult {
  epoch: number;
  meta: JudgedMeta;
  result: FrameResult;
  readMs: number;
  pushMs: number;
  costMs: number;
}

export interface WorkerEvents {
  result(r: WorkerResult): void;
  session(epoch: number, info: SessionInfo | null, error: string): void;
  size(epoch: number, width: number, height: number): void;
  error(epoch: number, message: string, lost: boolean): void;
}

// The page's script, which also carries the worker's code.
const pageScriptUrl = (): string => (typeof document === 'undefined' ? '' : judgeWorkerScript());

export function workerJudgingPossible(): boolean {
  return typeof Worker !== 'undefined' && typeof VideoFrame !== 'undefined' && typeof OffscreenCanvas !== 'undefined' &&
    pageScriptUrl() !== '';
}

type TrackProcessorClass = new (init: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> };

export class WorkerJudging {
  private readonly worker: Worker;
  caps: WorkerCaps = { trackProcessor: false };
  private streamId = 0;
  private streamWaits = new Map<number, (ok: boolean) => void>();
  // The epoch the worker judges the capture track's frames in, -1 when none.
  private armedEpoch = -1;
  // The page's copy of the track whose processor's stream the worker reads.
  private streamCopy: MediaStreamTrack | null = null;
  readsStream = false;
  failed = '';

  private constructor(worker: Worker, private readonly events: WorkerEvents) {
    this.worker = worker;
  }

  // Resolves with a started worker, or null with the reason in the console.
  static async start(module: WebAssembly.Module, events: WorkerEvents): Promise<WorkerJudging | null> {
    let worker: Worker;
    try {
      worker = new Worker(pageScriptUrl(), { type: 'module', name: JUDGE_WORKER_NAME });
    } catch (e) {
      console.info(workerFailedNote(e instanceof Error ? e.message : String(e)));
      return null;
    }
    const judging = new WorkerJudging(worker, events);
    const started = await new Promise<string>((resolve) => {
      const timer = setTimeout(() => resolve('timeout'), START_LIMIT_MS);
      const done = (why: string): void => {
        clearTimeout(timer);
        resolve(why);
      };
      worker.onerror = (e) => {
        e.preventDefault();
        done(e.message || 'error');
      };
      worker.onmessage = (e: MessageEvent<FromWorker>) => {
        const m = e.data;
        if (m.type === 'ready') {
          judging.caps = m.caps;
          done('');
        } else if (m.type === 'failed') {
          done(m.message);
        }
      };
      try {
        judging.send({ type: 'init', module, timeOrigin: performance.timeOrigin });
      } catch (e) {
        done(e instanceof Error ? e.message : String(e));
      }
    });
    if (started) {
      worker.terminate();
      console.info(workerFailedNote(started));
      return null;
    }
    worker.onerror = (e) => {
      e.preventDefault();
      judging.failed = e.message || 'error';
    };
    worker.onmessage = (e: MessageEvent<FromWorker>) => judging.onMessage(e.data);
    return judging;
  }

  private send(message: ToWorker, transfer: Transferable[] = []): void {
    this.worker.postMessage(message, transfer);
  }

  private onMessage(m: FromWorker): void {
    switch (m.type) {
      case 'result':
        this.events.result(m);
        return;
      case 'session':
        this.events.session(m.epoch, m.info, m.error);
        return;
      case 'size':
        this.events.size(m.epoch, m.width, m.height);
        return;
      case 'error':
        this.events.error(m.epoch, m.message, m.lost);
        return;
      case 'stream':
        this.streamWaits.get(m.id)?.(m.ok);
        this.streamWaits.delete(m.id);
        return;
      case 'note':
        console.info(m.text);
        return;
      default:
        return;
    }
  }

  // The job's bytes move to the worker: the caller keeps no use of them.
  newSession(epoch: number, job: Uint8Array, width: number, height: number): void {
    const own = job.byteOffset === 0 && job.byteLength === job.buffer.byteLength ? job : job.slice();
    this.send({ type: 'session', epoch, job: own, width, height }, [own.buffer as ArrayBuffer]);
  }

  setEpoch(epoch: number, reset: boolean): void {
    this.send({ type: 'epoch', epoch, reset });
    if (this.armedEpoch >= 0) this.arm(epoch);
  }

  closeSession(): void {
    this.send({ type: 'close' });
  }

  // The frame the element shows (or the decoder's copy of it), handed over
  // without a copy of its pixels.
  sendElementFrame(source: HTMLVideoElement | VideoFrame, meta: JudgedMeta, epoch: number,
    tags: ColourTags | null = null): boolean {
    let frame: VideoFrame;
    try {
      frame = new VideoFrame(source);
    } catch {
      return false;
    }
    try {
      this.send({ type: 'frame', epoch, frame, meta, tags }, [frame as unknown as Transferable]);
      return true;
    } catch {
      frame.close();
      return false;
    }
  }

  // The worker reads the capture track itself where it can: a copy of the
  // track moved to it, or the page's track processor's stream moved to it.
  async attachStream(track: MediaStreamTrack): Promise<boolean> {
    this.detachStream();
    const id = ++this.streamId;
    const answer = (): Promise<boolean> => new Promise((resolve) => this.streamWaits.set(id, resolve));
    if (this.caps.trackProcessor) {
      const copy = track.clone();
      try {
        const ok = answer();
        this.send({ type: 'stream', id, track: copy }, [copy as unknown as Transferable]);
        if (await ok) return this.streamAttached(id, TRACK_IN_WORKER);
      } catch {
        this.streamWaits.delete(id);
        copy.stop();
      }
    }
    const Processor = (globalThis as { MediaStreamTrackProcessor?: TrackProcessorClass }).MediaStreamTrackProcessor;
    if (Processor && id === this.streamId) {
      const copy = track.clone();
      try {
        const readable = new Processor({ track: copy }).readable;
        const ok = answer();
        this.send({ type: 'stream', id, readable }, [readable as unknown as Transferable]);
        this.streamCopy = copy;
        if (await ok) return this.streamAttached(id, TRACK_IN_WORKER);
      } catch {
        this.streamWaits.delete(id);
      }
      if (this.streamCopy === copy) this.streamCopy = null;
      copy.stop();
    }
    if (id === this.streamId) console.info(TRACK_FROM_ELEMENT);
    return false;
  }

  private streamAttached(id: number, note: string): boolean {
    if (id !== this.streamId) return false;
    this.readsStream = true;
    console.info(note);
    return true;
  }

  detachStream(): void {
    if (this.readsStream) this.send({ type: 'unstream', id: this.streamId });
    this.streamCopy?.stop();
    this.streamCopy = null;
    this.streamId += 1;
    this.readsStream = false;
    this.armedEpoch = -1;
  }

  // The capture track's frames are judged in this epoch (-1: not at all).
  arm(epoch: number): void {
    if (!this.readsStream || epoch === this.armedEpoch) return;
    this.armedEpoch = epoch;
    this.send({ type: 'arm', epoch });
  }

  terminate(): void {
    this.worker.terminate();
  }
}
