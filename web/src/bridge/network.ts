// Race host discovery and the update commands (desktop only).
import { IN_DESKTOP, invoke } from './desktop.ts';

export interface DiscoveredHost {
  name: string;
  race: string;
  port: number;
  address: string;
  raw: string;
}

export interface UpdateInfo {
  version: string;
  url: string;
  sha256: string;
  notes: string;
  publishedAt: string;
  currentVersion: string;
}

export interface UpdateCheck {
  currentVersion: string;
  latestVersion: string;
  update: UpdateInfo | null;
}

export async function discoverHosts(timeoutMs?: number): Promise<DiscoveredHost[]> {
  if (!IN_DESKTOP) throw new Error('浏览器模式不能做 UDP 发现，请用桌面版打开');
  return invoke<DiscoveredHost[]>('qx_discover_hosts', { timeoutMs: timeoutMs ?? null });
}

export async function checkUpdate(endpoint?: string): Promise<UpdateCheck> {
  if (!IN_DESKTOP) throw new Error('浏览器模式不能检查更新，请用桌面版');
  return invoke<UpdateCheck>('check_update', { endpoint: endpoint ?? null });
}

export async function installUpdate(version: string, url: string, sha256: string): Promise<void> {
  if (!IN_DESKTOP) throw new Error('浏览器模式不能安装更新，请用桌面版');
  await invoke('install_update', { version, url, sha256 });
}
