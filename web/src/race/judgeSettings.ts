// The judge's own settings for the race host, kept in local storage. The
// client key is made once and kept: it is the judge's identity at the host.
import { localStore } from '../bridge/storage.ts';

export const JUDGE_SETTINGS_KEY = 'quorvex.judge.v1';
export const DEFAULT_JUDGE_NAME = '视觉判定器';
export const JUDGE_NAME_MAX = 16;

export interface JudgeSettings {
  name: string;
  cap: number;
  timingCapable: boolean;
  clientKey: string;
  localLapCount: number;
}

function wholeIn(value: unknown, min: number, max: number, fallback: number): number {
  const n = Number(value);
  if (!n || !Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export function completeJudgeSettings(stored: unknown, newKey: () => string): JudgeSettings {
  const s = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const name = typeof s['name'] === 'string' ? s['name'].trim() : '';
  const key = typeof s['clientKey'] === 'string' && s['clientKey'] !== '' ? s['clientKey'] : newKey();
  return {
    name: name || DEFAULT_JUDGE_NAME,
    cap: wholeIn(s['cap'], 1, 4, 4),
    timingCapable: s['timingCapable'] !== false,
    clientKey: key,
    localLapCount: wholeIn(s['localLapCount'], 1, 30, 3),
  };
}

export function writeJudgeSettings(settings: JudgeSettings): void {
  localStore().setItem(JUDGE_SETTINGS_KEY, JSON.stringify(settings));
}

export function readJudgeSettings(): JudgeSettings {
  let stored: unknown = null;
  try {
    stored = JSON.parse(localStore().getItem(JUDGE_SETTINGS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const settings = completeJudgeSettings(stored, () => crypto.randomUUID());
  try {
    writeJudgeSettings(settings);
  } catch (error) {
    console.warn('[连接] 判定器设置未能保存：', error);
  }
  return settings;
}
