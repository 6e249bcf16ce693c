// The device configuration and the data folder. Reads never fail: the
// desktop file first, then the local copy, else nothing (the caller falls
// back to defaults).
import { IN_DESKTOP, errorText, invoke } from './desktop.ts';
import { DEVICE_CONFIG_KEY, LEGACY_CONFIG_KEY, localStore } from './storage.ts';

function readLocalDeviceConfig(): unknown {
  let text: string | null = null;
  try {
    const store = localStore();
    text = store.getItem(DEVICE_CONFIG_KEY);
    if (text === null) {
      const legacy = store.getItem(LEGACY_CONFIG_KEY);
      if (legacy !== null) {
        text = legacy;
        try {
          store.setItem(DEVICE_CONFIG_KEY, legacy);
          store.removeItem(LEGACY_CONFIG_KEY);
        } catch {
          // The text is still used; the move is tried again next start.
        }
        console.info('[配置] 已把旧版整份配置迁移成设备配置（赛道参数改读 .race）');
      }
    }
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    console.warn('[配置] 本地配置已损坏，改用默认配置');
    return null;
  }
}

export async function readDeviceConfig(): Promise<unknown> {
  if (IN_DESKTOP) {
    try {
      const text = await invoke<string | null>('qx_read_config');
      if (typeof text === 'string' && text !== '') return JSON.parse(text);
    } catch (error) {
      console.warn('[配置] 读取配置失败：', errorText(error));
    }
  }
  return readLocalDeviceConfig();
}

export async function writeDeviceConfig(text: string): Promise<void> {
  if (IN_DESKTOP) {
    try {
      await invoke('qx_write_config', { json: text });
    } catch (error) {
      console.warn('[配置] 保存配置文件失败：', errorText(error));
    }
  }
  try {
    localStore().setItem(DEVICE_CONFIG_KEY, text);
  } catch (error) {
    console.warn('[配置] 本地缓存写入失败（超出配额时会丢浏览器模式配置，桌面版已写入文件）：', errorText(error));
  }
}

export const BROWSER_DATA_DIR = '浏览器模式（无数据目录）';

export async function readDataDir(): Promise<string> {
  if (!IN_DESKTOP) return BROWSER_DATA_DIR;
  try {
    return await invoke<string>('qx_app_dir');
  } catch {
    return '未知';
  }
}
