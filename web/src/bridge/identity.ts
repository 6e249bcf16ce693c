// Who this installation is, and its address on the local network.
import { IN_DESKTOP, errorText, invoke } from './desktop.ts';
import { BROWSER_CLIENT_ID_KEY, localStore } from './storage.ts';

export interface ClientIdentity {
  clientId: string;
  deviceName: string;
  deviceType: string;
}

function browserClientId(): string {
  try {
    const stored = localStore().getItem(BROWSER_CLIENT_ID_KEY);
    if (stored) return stored;
  } catch {
    // A refusing storage gives a fresh id each start.
  }
  const id = crypto.randomUUID();
  try {
    localStore().setItem(BROWSER_CLIENT_ID_KEY, id);
  } catch {
    // As above.
  }
  return id;
}

export async function readClientIdentity(): Promise<ClientIdentity> {
  if (IN_DESKTOP) return invoke<ClientIdentity>('qx_client_identity');
  const platform = typeof navigator !== 'undefined' && navigator.platform ? navigator.platform : 'Browser';
  return { clientId: browserClientId(), deviceName: `${platform}-调试`, deviceType: 'Quorvex' };
}

export async function queryLocalIp(): Promise<string | null> {
  if (!IN_DESKTOP) return null;
  try {
    const ip = await invoke<string | null>('qx_local_ip');
    return ip ?? null;
  } catch (error) {
    console.warn('[设备] 读取本机 IP 失败:', errorText(error));
    return null;
  }
}
