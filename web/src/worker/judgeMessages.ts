// What the page and its judging worker say to each other. Frames travel as
// transferred `VideoFrame`s (or the worker reads the capture track itself);
// results come back parsed, tagged with the epoch they were judged in, so the
// page can drop what a reset or a new session has overtaken.
import type { ColourTags } from '../common/colourTags.ts';
import type { FrameResult, SessionInfo } from '../judge/coreJson.ts';

// The timing facts of one frame, as the frame source gives them.
export interface JudgedMeta {
  at: number;
  mediaTime: number;
  presentedFrames: number;
  dropped: number;
  width: number;
  height: number;
  fps: number;
}

// Where the capture frames reach the worker from, when it reads them itself.
export type StreamInput = { track: MediaStreamTrack } | { readable: ReadableStream<VideoFrame> };

export type ToWorker =
  | { type: 'init'; module: WebAssembly.Module; timeOrigin: number }
  | { type: 'session'; epoch: number; job: Uint8Array; width: number; height: number }
  | { type: 'epoch'; epoch: number; reset: boolean }
  | { type: 'close' }
  // tags: the file's colour tags; none for capture frames (their own count).
  | { type: 'frame'; epoch: number; frame: VideoFrame; meta: JudgedMeta; tags?: ColourTags | null }
  | ({ type: 'stream'; id: number } & StreamInput)
  | { type: 'arm'; epoch: number }
  | { type: 'unstream'; id: number };

export interface WorkerCaps {
  // The worker can read a transferred capture track itself.
  trackProcessor: boolean;
}

export type FromWorker =
  | { type: 'ready'; caps: WorkerCaps }
  | { type: 'failed'; message: string }
  | { type: 'session'; epoch: number; info: SessionInfo | null; error: string }
  | {
    type: 'result'; epoch: number; meta: JudgedMeta; result: FrameResult;
    // Worker milliseconds: the pixel read, the module push, both with the parse.
    readMs: number; pushMs: number; costMs: number;
  }
  // A frame not judged: its size is not the session's (the page rebuilds).
  | { type: 'size'; epoch: number; width: number; height: number }
  // `lost`: the session is gone (the core restarted after a fault).
  | { type: 'error'; epoch: number; message: string; lost: boolean }
  | { type: 'stream'; id: number; ok: boolean; message: string }
  // A line for the page's console.
  | { type: 'note'; text: string };
