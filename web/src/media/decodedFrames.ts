// A file's video frames straight from its container and the platform's video
// decoder, in presentation order, each once, with its own timestamp: step
// mode judges every frame of a file this way instead of seeking the video
// element frame by frame (each seek decodes again from the last key frame).
// Reading is pulled: the decoder runs only a few frames ahead of the caller.
import { BlobSource, Input, MATROSKA, MP4, QTFF, UrlSource, VideoSampleSink, WEBM } from 'mediabunny';
import type { VideoSample } from 'mediabunny';
import { colourTagsOf } from '../common/colourTags.ts';
import type { ColourTags } from '../common/colourTags.ts';

// Where the bytes come from: the picked file itself in browser mode, or an
// address on the page's origin that answers byte ranges (the desktop's local
// file route), so the file is never copied whole into the page.
export type DecodeInput = { file: Blob } | { url: string };

export interface DecodedFrame {
  sample: VideoSample;
  // Seconds from the file's start, as the command-line tool counts frame times
  // (the frame's presentation time less the earliest start of any track).
  time: number;
}

export interface DecodedFrames {
  readonly width: number;
  readonly height: number;
  // Seconds from the file's start to the end of its last frame or sample.
  readonly duration: number;
  // The video track's colour tags, as the command-line tool reads them.
  readonly tags: ColourTags;
  // Frames from the one shown at `from` seconds on (the first frame when
  // `from` lies before it). The caller closes each sample.
  frames(from: number): AsyncGenerator<DecodedFrame, void, unknown>;
  close(): void;
}

export type OpenResult = { ok: true; frames: DecodedFrames } | { ok: false; reason: string };

export const CANNOT_READ_CONTAINER = '无法在页面中解析这个视频的封装格式';
export const CANNOT_DECODE_CODEC = '这个视频的编码无法在页面中逐帧解码';
export const NO_VIDEO_TRACK = '文件里没有视频轨';
export const NO_DECODER = '当前环境没有 WebCodecs 视频解码器';

function openInput(input: DecodeInput): Input {
  const source = 'file' in input
    ? new BlobSource(input.file)
    // Bounded retries: a route that refuses once (a file not served) is final.
    : new UrlSource(input.url, { getRetryDelay: (tries) => (tries < 2 ? 0.2 : null), maxCacheSize: 16 << 20 });
  // The containers the page plays; the desktop turns others into MP4 first.
  return new Input({ formats: [MP4, QTFF, MATROSKA, WEBM], source });
}

// The file's own colour tags (its container's, else its stream's), which the
// platform's decoder does not report faithfully; null when the file cannot be
// read here.
export async function readColourTags(input: DecodeInput): Promise<ColourTags | null> {
  let media: Input | null = null;
  try {
    media = openInput(input);
    if (!(await media.canRead())) return null;
    const track = await media.getPrimaryVideoTrack();
    return track ? colourTagsOf(await track.getColorSpace()) : null;
  } catch {
    return null;
  } finally {
    media?.dispose();
  }
}

export async function openDecodedFrames(input: DecodeInput): Promise<OpenResult> {
  if (typeof VideoDecoder === 'undefined') return { ok: false, reason: NO_DECODER };
  const media = openInput(input);
  const fail = (reason: string): OpenResult => {
    media.dispose();
    return { ok: false, reason };
  };
  try {
    if (!(await media.canRead())) return fail(CANNOT_READ_CONTAINER);
    const track = await media.getPrimaryVideoTrack();
    if (!track) return fail(NO_VIDEO_TRACK);
    // canDecode asks the platform's decoder (isConfigSupported) for this
    // track's own configuration before anything is configured.
    if (!(await track.canDecode())) return fail(CANNOT_DECODE_CODEC);
    const start = await media.getFirstTimestamp();
    const width = await track.getDisplayWidth();
    const height = await track.getDisplayHeight();
    const tags = colourTagsOf(await track.getColorSpace());
    const sink = new VideoSampleSink(track);
    const first = await track.getFirstTimestamp();
    const duration = Math.max(0, (await media.computeDuration()) - start);
    return {
      ok: true,
      frames: {
        width,
        height,
        duration,
        tags,
        async *frames(from: number) {
          // The sink starts with the frame whose time range holds its start,
          // or the first frame before the track begins.
          const at = Math.max(first, start + Math.max(0, from));
          for await (const sample of sink.samples(at)) {
            yield { sample, time: sample.timestamp - start };
          }
        },
        close: () => media.dispose(),
      },
    };
  } catch (e) {
    return fail(`${CANNOT_READ_CONTAINER}（${e instanceof Error ? e.message : String(e)}）`);
  }
}
