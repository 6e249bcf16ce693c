// File dialogs, exports and the judge log.
import { IN_DESKTOP, desktop, errorText, invoke } from './desktop.ts';
import { downloadBlob } from './download.ts';

export const VIDEO_EXTENSIONS = ['mp4', 'm4v', 'mov', 'webm', 'ts', 'm2ts', 'mts', 'mkv', 'avi', 'flv', 'wmv'];

export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

export async function pickVideoFile(): Promise<string | null> {
  if (!IN_DESKTOP) return null;
  const picked = await desktop().dialog.open({
    multiple: false,
    directory: false,
    filters: [{ name: '视频文件', extensions: VIDEO_EXTENSIONS }],
  });
  return typeof picked === 'string' ? picked : null;
}

export async function pickDirectory(title = '选择目录'): Promise<string | null> {
  if (!IN_DESKTOP) return null;
  const picked = await desktop().dialog.open({ multiple: false, directory: true, title });
  return typeof picked === 'string' ? picked : null;
}

export async function appendLogLines(file: string, text: string): Promise<string> {
  if (!IN_DESKTOP) {
    console.info(`[判定日志] 浏览器模式不落盘，本次 ${text.length} 字节：\n${text}`);
    return '浏览器模式：判定日志只输出到控制台';
  }
  try {
    return await invoke<string>('qx_append_log', { file, lines: text });
  } catch (error) {
    throw new Error(`写判定日志失败：${errorText(error)}`);
  }
}

export async function writeTextFile(name: string, content: string): Promise<string> {
  if (!IN_DESKTOP) {
    downloadBlob(new Blob([content], { type: 'text/plain;charset=utf-8' }), name);
    return `已下载 ${name}`;
  }
  try {
    return await invoke<string>('qx_write_text', { name, content });
  } catch (error) {
    throw new Error(`导出失败：${errorText(error)}`);
  }
}
