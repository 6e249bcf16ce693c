// The judging worker: its own judge core, the one live session, and the
// frames to judge, so reading pixels back and pushing them never holds up the
// page's thread. Frames come transferred from the page or straight from the
// capture track; one waits while a frame is judged, and a newer one arriving
// meanwhile replaces it and counts as dropped, as the page's own frame
// callback drops what comes while it is busy.
import { CoreFramePixels } from './framePixels.ts';
import type { FramePixels } from './framePixels.ts';
import { JudgeCore, JudgeSessionHandle } from '../judge/judgeCore.ts';
import type { FromWorker, JudgedMeta, StreamInput, ToWorker } from './judgeMessages.ts';
import type { ColourTags } from '../common/colourTags.ts';

export const JUDGE_WORKER_NAME = 'quorvex-judge';

interface WorkerScope {
  readonly name: string;
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (e: MessageEvent<ToWorker>) => void): void;
}

interface TrackProcessor {
  readonly readable: ReadableStream<VideoFrame>;
}
type TrackProcessorClass = new (init: { track: MediaStreamTrack; maxBufferSize?: number }) => TrackProcessor;

const trackProcessorClass = (): TrackProcessorClass | null =>
  ((globalThis as { MediaStreamTrackProcessor?: TrackProcessorClass }).MediaStreamTrackProcessor ?? null);

// The script a page started from, when it also carries the worker (its entry
// says so); every copy of the page's modules in that document finds it here.
const WORKER_SCRIPT = Symbol.for('quorvex judge worker script');

export function offerJudgeWorkerScript(url: string): void {
  (globalThis as Record<symbol, unknown>)[WORKER_SCRIPT] = url;
}

export function judgeWorkerScript(): string {
  const url = (globalThis as Record<symbol, unknown>)[WORKER_SCRIPT];
  return typeof url === 'string' ? url : '';
}

export function inJudgeWorker(): boolean {
  const g = globalThis as { WorkerGlobalScope?: unknown; name?: unknown; document?: unknown };
  return g.document === undefined && g.WorkerGlobalScope !== undefined && g.name === JUDGE_WORKER_NAME;
}

// Frames a capture track may queue while one is judged; more than this are
// dropped by the processor, and found again from the frame times.
const TRACK_QUEUE = 8;
const MAX_GAPS = 32;
// A capture frame's time is its capture timestamp on the page clock; a jump
// this far from its arrival re-anchors the two clocks.
const CLOCK_SLIP_MS = 1000;

interface Waiting {
  frame: VideoFrame;
  meta: JudgedMeta;
  epoch: number;
  tags?: ColourTags | null;
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

class JudgeWorker {
  private core: JudgeCore | null = null;
  private session: JudgeSessionHandle | null = null;
  private width = 0;
  private height = 0;
  private epoch = 0;
  private pixels: FramePixels | null = null;
  private waiting: Waiting | null = null;
  private droppedWaiting = 0;
  private scheduled = false;
  private busy = false;
  private builds = 0;
  private readonly tick = new MessageChannel();
  // The page clock is this far ahead of the worker's.
  private pageOffset = 0;
  // Capture read here: judged only while armed with the current epoch.
  private streamId = 0;
  private streamTrack: MediaStreamTrack | null = null;
  private streamReader: ReadableStreamDefaultReader<VideoFrame> | null = null;
  private armed = -1;
  private anchor: { ts: number; at: number } | null = null;
  private lastTs = -1;
  private gaps: number[] = [];
  private count = 0;
  private second: number[] = [];

  constructor(private readonly scope: WorkerScope) {
    this.tick.port1.onmessage = () => this.judgeWaiting();
    scope.addEventListener('message', (e) => this.onMessage(e.data));
  }

  private post(message: FromWorker): void {
    this.scope.postMessage(message);
  }

  private onMessage(m: ToWorker): void {
    switch (m.type) {
      case 'init':
        void this.init(m.module, m.timeOrigin);
        return;
      case 'session':
        void this.newSession(m.epoch, m.job, m.width, m.height);
        return;
      case 'epoch':
        this.epoch = m.epoch;
        if (m.reset) this.resetSession();
        return;
      case 'close':
        this.closeSession();
        return;
      case 'frame':
        this.offer({ frame: m.frame, meta: m.meta, epoch: m.epoch, tags: m.tags });
        return;
      case 'stream':
        void this.readStream(m.id, 'track' in m ? { track: m.track } : { readable: m.readable });
        return;
      case 'arm':
        this.armed = m.epoch;
        return;
      case 'unstream':
        if (m.id === this.streamId) this.stopStream();
        return;
    }
  }

  private async init(module: WebAssembly.Module, pageOrigin: number): Promise<void> {
    try {
      this.pageOffset = performance.timeOrigin - pageOrigin;
      this.core = await JudgeCore.fromModule(module);
      this.pixels = new CoreFramePixels(this.core, (text) => this.post({ type: 'note', text }));
      this.post({ type: 'ready', caps: { trackProcessor: trackProcessorClass() !== null } });
    } catch (e) {
      this.post({ type: 'failed', message: messageOf(e) });
    }
  }

  private closeSession(): void {
    try {
      this.session?.close();
    } catch {
      // a faulted core has dropped it already
    }
    this.session = null;
  }

  private resetSession(): void {
    try {
      this.session?.reset();
    } catch (e) {
      this.post({ type: 'error', epoch: this.epoch, message: messageOf(e), lost: this.session?.closed ?? true });
    }
  }

  // Built and warmed: one blank push grows the frame block and compiles the
  // hot path, then a reset leaves every gate idle.
  private async newSession(epoch: number, job: Uint8Array, width: number, height: number): Promise<void> {
    this.closeSession();
    this.epoch = epoch;
    this.width = width;
    this.height = height;
    const core = this.core;
    if (!core) {
      this.post({ type: 'session', epoch, info: null, error: 'no core' });
      return;
    }
    // After a fault the core restarts first; a newer build asked meanwhile wins.
    const build = ++this.builds;
    await core.whenReady();
    if (build !== this.builds) return;
    try {
      const session = new JudgeSessionHandle(core, job);
      if (width > 0 && height > 0) {
        session.push({ data: new Uint8Array(width * height * 4), width, height }, 0);
        session.reset();
      }
      this.session = session;
      this.post({ type: 'session', epoch, info: session.gateInfo, error: '' });
    } catch (e) {
      this.post({ type: 'session', epoch, info: null, error: messageOf(e) });
    }
  }

  // The newest frame waits for its turn; the one it replaces is dropped.
  private offer(w: Waiting): void {
    const old = this.waiting;
    if (old) {
      old.frame.close();
      if (old.epoch === w.epoch) this.droppedWaiting += 1 + old.meta.dropped;
    }
    this.waiting = w;
    this.schedule();
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.tick.port2.postMessage(0);
  }

  // One frame at a time: frames arriving meanwhile wait in the one place.
  private judgeWaiting(): void {
    this.scheduled = false;
    if (this.busy) return;
    const w = this.waiting;
    this.waiting = null;
    if (!w) return;
    this.busy = true;
    void this.judge(w).finally(() => {
      this.busy = false;
      if (this.waiting) this.schedule();
    });
  }

  private async judge({ frame, meta, epoch, tags }: Waiting): Promise<void> {
    try {
      const session = this.session;
      if (epoch !== this.epoch || !session || session.closed || !this.pixels) return;
      if (frame.displayWidth !== this.width || frame.displayHeight !== this.height) {
        this.post({ type: 'size', epoch, width: frame.displayWidth, height: frame.displayHeight });
        return;
      }
      const t0 = performance.now();
      const rgba = await this.pixels.read(frame, tags ?? null);
      frame.close();
      // A reset or a new session may have come while the pixels were read.
      if (epoch !== this.epoch || session !== this.session || session.closed) return;
      const t1 = performance.now();
      const result = session.push(rgba, meta.at);
      const t2 = performance.now();
      const dropped = meta.dropped + this.droppedWaiting;
      this.droppedWaiting = 0;
      this.post({ type: 'result', epoch, meta: { ...meta, dropped }, result, readMs: t1 - t0, pushMs: t2 - t1, costMs: t2 - t0 });
    } catch (e) {
      this.post({ type: 'error', epoch, message: messageOf(e), lost: this.session?.closed ?? true });
    } finally {
      frame.close();
    }
  }

  private async readStream(id: number, input: StreamInput): Promise<void> {
    this.stopStream();
    this.streamId = id;
    let readable: ReadableStream<VideoFrame>;
    try {
      if ('track' in input) {
        const Processor = trackProcessorClass();
        if (!Processor) throw new Error('MediaStreamTrackProcessor');
        this.streamTrack = input.track;
        readable = new Processor({ track: input.track, maxBufferSize: TRACK_QUEUE }).readable;
      } else {
        readable = input.readable;
      }
    } catch (e) {
      this.post({ type: 'stream', id, ok: false, message: messageOf(e) });
      return;
    }
    const reader = readable.getReader();
    this.streamReader = reader;
    this.anchor = null;
    this.lastTs = -1;
    this.gaps = [];
    this.count = 0;
    this.second = [];
    this.post({ type: 'stream', id, ok: true, message: '' });
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (id !== this.streamId) {
          value.close();
          break;
        }
        this.onStreamFrame(value);
      }
    } catch {
      // the track ended or was stopped
    }
  }

  private stopStream(): void {
    this.streamId = 0;
    void this.streamReader?.cancel().catch(() => {});
    this.streamReader = null;
    this.streamTrack?.stop();
    this.streamTrack = null;
    this.armed = -1;
  }

  // A capture frame's facts, as the page's frame callback would give them:
  // its time on the page clock, and the frames lost before it.
  private onStreamFrame(frame: VideoFrame): void {
    const now = performance.now() + this.pageOffset;
    const ts = frame.timestamp / 1000;
    if (!this.anchor || Math.abs(this.anchor.at + (ts - this.anchor.ts) - now) > CLOCK_SLIP_MS) this.anchor = { ts, at: now };
    const at = this.anchor.at + (ts - this.anchor.ts);
    let dropped = 0;
    if (this.lastTs >= 0 && ts > this.lastTs) {
      const gap = ts - this.lastTs;
      // The usual gap (the median: capture times jitter by a few ms either way).
      if (this.gaps.length >= 4) {
        const d = [...this.gaps].sort((a, b) => a - b)[this.gaps.length >> 1]!;
        if (gap > d * 1.5) dropped = Math.max(0, Math.round(gap / d) - 1);
      }
      if (gap >= 4 && gap <= 250) {
        this.gaps.push(gap);
        if (this.gaps.length > MAX_GAPS) this.gaps.shift();
      }
    }
    this.lastTs = ts;
    this.count += 1;
    this.second.push(now);
    while (this.second.length && (this.second[0] ?? now) < now - 1000) this.second.shift();
    if (this.armed < 0) {
      frame.close();
      return;
    }
    const meta: JudgedMeta = {
      at, mediaTime: ts / 1000, presentedFrames: this.count, dropped, width: frame.displayWidth, height: frame.displayHeight,
      fps: this.second.length,
    };
    this.offer({ frame, meta, epoch: this.armed });
  }
}

export function runJudgeWorker(): void {
  new JudgeWorker(globalThis as unknown as WorkerScope);
}
