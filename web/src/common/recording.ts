// The recorder's pure rules: which container and codec to ask for, the
// file name of a recording, its bit rate and the even sizes encoders need.
// Dates come in as arguments.
import { fileStamp } from './format.ts';

export interface RecordingFormat {
  mimeType: string;
  extension: 'mp4' | 'webm';
}

// H.264 in MP4 first (plays everywhere and opens as a sample video), then
// VP9 and VP8 in WebM.
export const RECORDING_FORMATS: readonly RecordingFormat[] = [
  { mimeType: 'video/mp4;codecs=avc1.42E01E', extension: 'mp4' },
  { mimeType: 'video/mp4', extension: 'mp4' },
  { mimeType: 'video/webm;codecs=vp9', extension: 'webm' },
  { mimeType: 'video/webm;codecs=vp8', extension: 'webm' },
  { mimeType: 'video/webm', extension: 'webm' },
];

// The first format the platform supports; none leaves the choice to the
// platform, which writes WebM where it has a choice.
export function pickRecordingFormat(supported: (mimeType: string) => boolean): { mimeType: string | null; extension: string } {
  for (const f of RECORDING_FORMATS) {
    if (supported(f.mimeType)) return { mimeType: f.mimeType, extension: f.extension };
  }
  return { mimeType: null, extension: 'webm' };
}

// yyyymmdd_HHMMSS in local time.
export const recordingStamp = (date: Date): string => fileStamp(date, '_');

const STEM_LIMIT = 80;

// The event text as a file stem: the characters no file system takes are
// dropped, white space runs become one blank, at most 80 characters.
export function sanitizeFileStem(text: string): string {
  const kept = text.replace(/[\\/:*?"<>|]/g, '').replace(/\s+/g, ' ').trim();
  return Array.from(kept).slice(0, STEM_LIMIT).join('').trim();
}

export function recordingFileName(eventText: string, fallback: string, extension: string, date: Date): string {
  const stem = sanitizeFileStem(eventText) || fallback;
  return `${stem}_${recordingStamp(date)}.${extension}`;
}

// What a one-lane or whole-picture recording is called without an event.
export function recordingFallbackStem(lane: number): string {
  return lane > 0 ? `通道${lane}` : '采集';
}

const MIN_BITRATE = 2_500_000;
const MAX_BITRATE = 20_000_000;

// A tenth of a bit per pixel and frame: enough for the fast motion of FPV
// pictures without files of gigabytes per race. An unknown size counts as
// 1080p, an unknown or implausible frame rate as 30.
export function recordingBitrate(width: number, height: number, fps: number): number {
  const sized = width > 0 && height > 0 && Number.isFinite(width * height);
  const w = sized ? width : 1920, h = sized ? height : 1080;
  const f = fps >= 5 && Number.isFinite(fps) ? fps : 30;
  return Math.round(Math.min(MAX_BITRATE, Math.max(MIN_BITRATE, w * h * f * 0.1)));
}

// Encoders of 4:2:0 pictures need even sizes.
export function evenSize(n: number): number {
  return Math.max(2, Math.round(n) & ~1);
}
