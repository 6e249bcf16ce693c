// Where the recorder's encoded chunks go: the desktop's recording file, or
// memory and a download at the end in browser mode.
import { IN_DESKTOP, invoke } from './desktop.ts';
import { bytesToBase64Chunked } from './base64.ts';
import { downloadBlob } from './download.ts';

export interface FinishedRecording {
  path: string;
  bytes: number;
}

export interface RecordingSink {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<FinishedRecording>;
}

// Browser mode holds the whole recording in memory until it is downloaded;
// past this size a write is refused so the page cannot exhaust memory and
// lose everything. What was kept is still downloaded on close.
export const BROWSER_RECORDING_LIMIT_BYTES = 512 * 1024 * 1024;
export const BROWSER_RECORDING_FULL =
  '浏览器模式录像已达 512 MB 上限，后面的画面没有录进去：停止录制即可下载已录部分，长时间录制请用桌面版';

export function memoryRecordingSink(
  fileName: string,
  deliver: (blob: Blob, fileName: string) => void,
  limit = BROWSER_RECORDING_LIMIT_BYTES,
): RecordingSink {
  const chunks: Uint8Array[] = [];
  let bytes = 0;
  return {
    async write(chunk) {
      if (bytes + chunk.length > limit) throw new Error(BROWSER_RECORDING_FULL);
      chunks.push(chunk.slice());
      bytes += chunk.length;
    },
    async close() {
      const type = fileName.toLowerCase().endsWith('.mp4') ? 'video/mp4' : 'video/webm';
      deliver(new Blob(chunks as BlobPart[], { type }), fileName);
      return { path: `浏览器已下载 ${fileName}`, bytes };
    },
  };
}

// The desktop's default recordings folder; null in browser mode, which downloads instead.
export async function defaultRecordDir(): Promise<string | null> {
  if (!IN_DESKTOP) return null;
  return invoke<string>('qx_default_record_dir');
}

export async function openRecordingSink(fileName: string, dir = ''): Promise<RecordingSink> {
  if (!IN_DESKTOP) return memoryRecordingSink(fileName, downloadBlob);
  const trimmed = dir.trim();
  const path = await invoke<string>('qx_record_start', { name: fileName, dir: trimmed === '' ? null : trimmed });
  return {
    async write(chunk) {
      await invoke('qx_record_append', { path, chunk: bytesToBase64Chunked(chunk) });
    },
    close: () => invoke<FinishedRecording>('qx_record_finish', { path }),
  };
}
