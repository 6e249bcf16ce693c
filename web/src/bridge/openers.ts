// Things the desktop opens outside the page: web addresses and a terminal.
import { IN_DESKTOP, invoke } from './desktop.ts';

// Rejects with the host's message; browser mode opens a new browsing context without an opener.
export async function openExternalUrl(url: string): Promise<void> {
  if (IN_DESKTOP) {
    await invoke('qx_open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export async function openCliTerminal(): Promise<string> {
  if (!IN_DESKTOP) throw new Error('浏览器模式没有命令行工具');
  return invoke<string>('qx_open_cli_terminal');
}

// The debug tools of the desktop (the page's debug menu is removed at start;
// kept so every desktop command has its one wrapper).
export async function openLogsDir(): Promise<string> {
  if (!IN_DESKTOP) throw new Error('浏览器模式没有日志目录');
  return invoke<string>('qx_open_logs_dir');
}

export async function openDevtools(): Promise<void> {
  if (!IN_DESKTOP) throw new Error('浏览器模式请用浏览器自带的开发者工具');
  await invoke('qx_open_devtools');
}
