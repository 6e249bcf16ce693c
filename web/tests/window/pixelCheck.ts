// In the page (headless Chromium or the real window): a video's first frames
// as each of the page's frame reads gives them, compared byte for byte with
// qx-cli's own RGBA of the same frames. The reads: step mode's decoder, real
// time on the page's thread (each frame the element presents, read from the
// decoder's copy of it), the judging worker's reader on the element's own
// frames, and that reader on NV12 frames made from ffmpeg's planes (the
// format hardware decoders hand out).
import { AppController } from '../../src/controller/appController.ts';
import type { ColourTags } from '../../src/common/colourTags.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { loadJudgeCore } from '../../src/judge/judgeCore.ts';
import { fetchJudgeCore } from '../../src/bridge/judgeCoreFile.ts';
import { readColourTags } from '../../src/media/decodedFrames.ts';
import type { DecodeInput } from '../../src/media/decodedFrames.ts';
import type { FrameMeta } from '../../src/media/frameSource.ts';
import { CoreFramePixels } from '../../src/worker/framePixels.ts';
import { CorePixels } from '../../src/worker/corePixels.ts';
import { openFrameGrabber } from '../../src/media/decodedGrabber.ts';

export interface PixelCheckCase {
  name: string;
  video: string; // address of the video file
  reference: string; // address of qx-cli's frames, back to back
  frames: number;
  fps: number;
  width: number;
  height: number;
  // Played from its address, as the desktop plays a local file; otherwise
  // from memory, as a file picked in browser mode.
  byUrl?: boolean;
  // Where the element plays it from, when not from `video` (the desktop's media address).
  playUrl?: string;
  // ffmpeg's own planes of the same frames (4:2:0, untouched), back to
  // back: NV12 frames, the format hardware decoders hand out, are made of them.
  planes?: string;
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
  path: 'decoded' | 'realtime' | 'worker' | 'grabbed' | 'nv12';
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
// decoder, or in real time as the element presents them (looping until each
// was seen).
async function stepped(c: PixelCheckCase, source: Source, ref: Uint8Array, size: number, decoded: boolean):
  Promise<PathResult> {
  const result: PathResult = { path: decoded ? 'decoded' : 'realtime', diffs: [], formats: [], error: '' };
  const app = new AppController({ storage: { getItem: () => (decoded ? 'step' : 'realtime'), setItem: () => {} },
    judgeInWorker: false });
  // In real time a frame read under load may be the next one presented, not
  // the one the callback named, or the element's picture while the decoder
  // starts again: the looping video offers each frame again, and the closest
  // read of each is kept.
  const seen = new Map<number, FrameDiff>();
  app.source.onFrame((frame: RgbaFrame, meta: FrameMeta) => {
    const index = Math.round(meta.mediaTime * c.fps);
    if (index >= c.frames || (seen.get(index)?.differing ?? 1) === 0 || (decoded && seen.has(index))) return;
    const diff = compare(index, frame, ref, size);
    if (!seen.has(index) || diff.differing < seen.get(index)!.differing) seen.set(index, diff);
  });
  const complete = (): boolean => seen.size >= c.frames &&
    (decoded || [...seen.values()].every((d) => d.differing === 0));
  try {
    await app.ensureCore();
    await app.openVideoUrl(source.url, c.name, 'verify', null, c.name, null, source.decodeFrom);
    for (let i = 0; i < 300 && !complete(); i++) await pause(50);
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
    const reader = new CoreFramePixels(await loadJudgeCore(fetchJudgeCore), (text) => console.info(text));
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

// Single frames grabbed for marks and sample sets from the file's decoder.
async function grabbedRead(c: PixelCheckCase, source: Source, ref: Uint8Array, size: number): Promise<PathResult> {
  const result: PathResult = { path: 'grabbed', diffs: [], formats: [], error: '' };
  try {
    const planes = new CorePixels(await loadJudgeCore(fetchJudgeCore));
    const grabber = await openFrameGrabber(source.url, 1 / c.fps, source.decodeFrom, planes);
    try {
      for (let i = 0; i < c.frames; i++) {
        const frame = await grabber.grab(i / c.fps);
        result.diffs.push(frame ? compare(i, frame, ref, size) : { frame: i, differing: size, maxDiff: 255 });
      }
    } finally {
      grabber.close();
    }
  } catch (e) {
    result.error = e instanceof Error ? e.message : String(e);
  }
  return result;
}

// NV12 frames made from ffmpeg's 4:2:0 planes, through the worker's reader.
async function nv12Read(c: PixelCheckCase, url: string, ref: Uint8Array, size: number, tags: ColourTags | null):
  Promise<PathResult> {
  const result: PathResult = { path: 'nv12', diffs: [], formats: [], error: '' };
  try {
    const reader = new CoreFramePixels(await loadJudgeCore(fetchJudgeCore), (text) => console.info(text));
    const planes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const w = c.width, h = c.height, cw = Math.ceil(w / 2), ch = Math.ceil(h / 2);
    const per = w * h + 2 * cw * ch;
    for (let i = 0; i < c.frames; i++) {
      const i420 = planes.subarray(i * per, (i + 1) * per);
      const nv12 = new Uint8Array(per);
      nv12.set(i420.subarray(0, w * h));
      for (let k = 0; k < cw * ch; k++) {
        nv12[w * h + 2 * k] = i420[w * h + k]!;
        nv12[w * h + 2 * k + 1] = i420[w * h + cw * ch + k]!;
      }
      const frame = new VideoFrame(nv12, {
        format: 'NV12', codedWidth: w, codedHeight: h, timestamp: i,
        layout: [{ offset: 0, stride: w }, { offset: w * h, stride: 2 * cw }],
      } as VideoFrameBufferInit);
      try {
        result.formats.push(frame.format ?? 'none');
        result.diffs.push(compare(i, await reader.read(frame, tags), ref, size));
      } finally {
        frame.close();
      }
    }
  } catch (e) {
    result.error = e instanceof Error ? e.message : String(e);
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
        await grabbedRead(c, source, ref, size),
      ];
      if (c.planes) paths.push(await nv12Read(c, c.planes, ref, size, tags));
      return { name: c.name, tags, paths, notes };
    } finally {
      if (!c.byUrl) URL.revokeObjectURL(source.url);
    }
  } finally {
    console.info = info;
  }
}
