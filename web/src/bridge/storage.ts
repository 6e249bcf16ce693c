// Local storage of browser mode (and the desktop's copy of the device
// configuration). Every access goes through here so that a missing or
// refusing storage is one error path.

export const DEVICE_CONFIG_KEY = 'quorvex.device.json';
export const LEGACY_CONFIG_KEY = 'quorvex.config.json';
export const TRACK_KEY_PREFIX = 'quorvex.track.';
export const BROWSER_CLIENT_ID_KEY = 'kelmora_browser_client_id';

export function localStore(): Storage {
  const store = (globalThis as { localStorage?: Storage }).localStorage;
  if (!store) throw new Error('浏览器本地存储不可用');
  return store;
}

export function isQuotaError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}
