// In the page (headless Chromium or the real window): a video's first frames
// as each of the page's frame reads gives them, compared byte for byte with
// qx-cli's own RGBA of the same frames. The reads: step mode's decoder, the
// video element's frames read on the page's thread (real time), and
// the judging worker's reader on the element's frames.
import { AppController } from '../../src/controller/appController.ts';
import type { ColourTags } from '../../src/common/colourTags.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { loadJudgeCore } from '../../src/judge/judgeCore.ts';
import { readColourTags } from '../../src/media/decodedFrames.ts';
import type { DecodeInput } from '../../src/media/decodedFrames.ts';
import type { FrameMeta } from '../../src/media/frameSource.ts';
import { CoreFramePixels } from '../../src/worker/framePixels.ts';

export interface PixelCheckCase {
  name: string;
  video: string; // address of the video file
  reference: string; // address of qx-cli's frames, back to back
  frames: number;
  fps: number;
  // Played from its address, as the desktop plays a local file; otherwise
  // from memory, as a file picked in browser mode.
  byUrl?: boolean;
  // Where the element plays it from, when not from `video` (the desktop's media address).
  playUrl?: string;
}

interface Source {
  url: string;
  decodeFrom: DecodeInput;
}

export interface FrameDiff {
  frame: number;
  differing: number; // bytes that differ
  maxDiff: number;
}

export interface PathResult {
  path: 'decoded' | 'element' | 'worker';
  diffs: FrameDiff[];
  formats: string[];
  error: string;
}

export interface PixelCheck {
  name: string;
  tags: ColourTags | null;
  paths: PathResult[];
  notes: string[];
}

const pause = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

function compare(frame: number, got: RgbaFrame, ref: Uint8Array, size: number): FrameDiff {
  const want = ref.subarray(frame * size, (frame + 1) * size);
  let differing = got.data.length === size ? 0 : size;
  let maxDiff = 0;
  if (!differing) {
    for (let i = 0; i < size; i++) {
      const d = Math.abs(got.data[i]! - want[i]!);
      if (d) {
        differing += 1;
        if (d > maxDiff) maxDiff = d;
      }
    }
  }
  return { frame, differing, maxDiff };
}

// The frames a controller hands its frame handler: in step mode from the
// decoder, or in real time from the element (looping until each was seen).
async function stepped(c: PixelCheckCase, source: Source, ref: Uint8Array, size: number, decoded: boolean):
  Promise<PathResult> {
  const result: PathResult = { path: decoded ? 'decoded' : 'element', diffs: [], formats: [], error: '' };
  const app = new AppController({ storage: { getItem: () => (decoded ? 'step' : 'realtime'), setItem: () => {} },
    judgeInWorker: false });
  const seen = new Map<number, FrameDiff>();
  app.source.onFrame((frame: RgbaFrame, meta: FrameMeta) => {
    const index = Math.round(meta.mediaTime * c.fps);
    if (index < c.frames && !seen.has(index)) seen.set(index, compare(index, frame, ref, size));
  });
  try {
    await app.ensureCore();
    await app.openVideoUrl(source.url, c.name, 'verify', null, c.name, null, source.decodeFrom);
    for (let i = 0; i < 300 && seen.size < c.frames; i++) await pause(50);
  } catch (e) {
    result.error = e instanceof Error ? e.message : String(e);
  } finally {
    app.stop();
  }
  result.diffs = [...seen.values()].sort((a, b) => a.frame - b.frame);
  return result;
}

// The worker's reader on the element's frames, each sought to its middle.
async function workerRead(c: PixelCheckCase, source: Source, ref: Uint8Array, size: number, tags: ColourTags | null):
  Promise<PathResult> {
  const result: PathResult = { path: 'worker', diffs: [], formats: [], error: '' };
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  try {
    const reader = new CoreFramePixels(await loadJudgeCore());
    video.src = source.url;
    await new Promise<void>((resolve, reject) => {
      video.onloadeddata = () => resolve();
      video.onerror = () => reject(new Error('video error'));
    });
    for (let i = 0; i < c.frames; i++) {
      await new Promise<void>((resolve) => {
        video.onseeked = () => resolve();
        video.currentTime = (i + 0.5) / c.fps;
      });
      await pause(30);
      const frame = new VideoFrame(video);
      try {
        result.formats.push(frame.format ?? 'none');
        result.diffs.push(compare(i, await reader.read(frame, tags), ref, size));
      } finally {
        frame.close();
      }
    }
  } catch (e) {
    result.error = e instanceof Error ? e.message : String(e);
  } finally {
    video.removeAttribute('src');
    video.load();
  }
  return result;
}

// The console notes that say a frame went through the canvas instead.
const CANVAS_NOTE = /改用画布读出/;

export async function checkPixels(c: PixelCheckCase, size: number): Promise<PixelCheck> {
  const notes: string[] = [];
  const info = console.info.bind(console);
  console.info = (...args: unknown[]) => {
    const text = args.map(String).join(' ');
    if (CANVAS_NOTE.test(text)) notes.push(text);
    info(...args);
  };
  try {
    let source: Source;
    if (c.byUrl) {
      source = { url: c.playUrl ?? c.video, decodeFrom: { url: new URL(c.video, location.href).href } };
    } else {
      const blob = await (await fetch(c.video)).blob();
      const file = new File([blob], `${c.name}.mp4`, { type: 'video/mp4' });
      source = { url: URL.createObjectURL(file), decodeFrom: { file } };
    }
    const ref = new Uint8Array(await (await fetch(c.reference)).arrayBuffer());
    try {
      const tags = await readColourTags(source.decodeFrom);
      const paths = [
        await stepped(c, source, ref, size, true),
        await stepped(c, source, ref, size, false),
        await workerRead(c, source, ref, size, tags),
      ];
      return { name: c.name, tags, paths, notes };
    } finally {
      if (!c.byUrl) URL.revokeObjectURL(source.url);
    }
  } finally {
    console.info = info;
  }
}
