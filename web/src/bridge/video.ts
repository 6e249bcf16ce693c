// Video preparation and the video tools (desktop only; browser mode opens
// files through the file input instead).
import { IN_DESKTOP, desktop, invoke } from './desktop.ts';
import { fileNameOf } from './files.ts';

export interface PreparedVideo {
  url: string;
  // The same file on the page's origin, read by byte ranges (step mode's decoder).
  fetchUrl: string;
  label: string;
  note: string;
  originalName: string;
  cacheId: string | null;
}

export interface ToolsStatus {
  ffmpeg: string | null;
  ffprobe: string | null;
  ready: boolean;
  dir: string;
  winget: boolean;
}

interface PrepareVideoAnswer {
  path: string;
  remuxed: boolean;
  message: string;
}

const NOT_OFFERED = '浏览器模式不支持该操作';

// The desktop serves local files on the page's own origin under this path,
// for fetch; WebKit cannot play media from it, so playback takes the media
// address of the desktop's own source instead.
export function localFileUrl(path: string): string {
  return `/__video/${encodeURIComponent(path)}`;
}

export function preparedVideoOf(path: string, answer: PrepareVideoAnswer, url: string): PreparedVideo {
  const playedName = fileNameOf(answer.path);
  const label = playedName || '视频';
  let cacheId: string | null = null;
  if (answer.remuxed) {
    const dot = playedName.lastIndexOf('.');
    const stem = dot >= 0 ? playedName.slice(0, dot) : playedName;
    cacheId = stem === '' ? null : stem;
  }
  return {
    url,
    fetchUrl: localFileUrl(answer.path),
    label,
    note: answer.message,
    originalName: fileNameOf(path) || label,
    cacheId,
  };
}

export async function prepareVideo(path: string): Promise<PreparedVideo> {
  if (!IN_DESKTOP) throw new Error(NOT_OFFERED);
  const answer = await invoke<PrepareVideoAnswer>('qx_prepare_video', { path });
  return preparedVideoOf(path, answer, await desktop().media.url(answer.path));
}

export async function readToolsStatus(): Promise<ToolsStatus> {
  if (!IN_DESKTOP) throw new Error(NOT_OFFERED);
  return invoke<ToolsStatus>('qx_tools_status');
}

export async function installTools(): Promise<ToolsStatus> {
  if (!IN_DESKTOP) throw new Error(NOT_OFFERED);
  return invoke<ToolsStatus>('qx_tools_install');
}
