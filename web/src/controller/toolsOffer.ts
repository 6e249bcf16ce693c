// The offer to install the video tools when a video could not be opened for
// want of them. Without winget the user is told where to put them by hand.
import type { ToolsStatus } from '../bridge/video.ts';
import type { MessageOptions } from '../bridge/desktop.ts';
import type { StatusLevel } from '../common/statusLevel.ts';

export interface ToolsOfferDeps {
  readToolsStatus(): Promise<ToolsStatus>;
  installTools(): Promise<unknown>;
  ask(text: string, options: MessageOptions): Promise<boolean>;
  notify(text: string, level: StatusLevel): void;
  errorText(error: unknown): string;
}

export const toolsQuestion = (dir: string): string => [
  '导入 .ts / .mkv 等录像需要视频组件（ffmpeg / ffprobe）。',
  '',
  '是否现在通过 winget 下载安装？',
  `- 需要联网，约 100 MB 以内，装到：${dir}`,
  '- 装一次即可，之后离线也能用',
].join('\n');

// True when the open should be tried once more.
export async function offerToolsInstall(message: string, deps: ToolsOfferDeps): Promise<boolean> {
  if (!message.toLowerCase().includes('ffmpeg')) return false;
  let status: ToolsStatus;
  try {
    status = await deps.readToolsStatus();
  } catch (error) {
    console.warn('[视频] 读取视频组件状态失败：', deps.errorText(error));
    return false;
  }
  if (status.ready) return false;
  if (!status.winget) {
    deps.notify(`缺少视频组件（ffmpeg / ffprobe），本机没有 winget 无法自动安装。请手动把两个 exe 放到：${status.dir}`, 'err');
    return false;
  }
  const question = { title: '安装视频组件', kind: 'info', okLabel: '下载安装', cancelLabel: '取消' } as const;
  if (!(await deps.ask(toolsQuestion(status.dir), question))) return false;
  deps.notify('正在安装视频组件（winget，可能需要几分钟）…', 'info');
  try {
    await deps.installTools();
  } catch (error) {
    deps.notify(`安装视频组件失败：${deps.errorText(error)}`, 'err');
    return false;
  }
  deps.notify('视频组件已安装，重新载入视频…', 'ok');
  return true;
}

// Prepares and opens a chosen video; a failure that the tools explain may
// lead to one install and exactly one more attempt, never a loop.
export async function loadWithToolsOffer(
  load: () => Promise<void>, offer: (message: string) => Promise<boolean>,
  notify: (text: string, level: StatusLevel) => void, errorText: (error: unknown) => string,
): Promise<void> {
  try {
    await load();
    return;
  } catch (error) {
    const message = errorText(error);
    if (!(await offer(message))) {
      notify(message, 'err');
      return;
    }
  }
  try {
    await load();
  } catch (error) {
    notify(errorText(error), 'err');
  }
}
