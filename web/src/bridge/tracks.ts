// The track store: the desktop's track folder, or one local-storage key per
// track in browser mode.
import { IN_DESKTOP, errorText, invoke } from './desktop.ts';
import { TRACK_KEY_PREFIX, isQuotaError, localStore } from './storage.ts';

export interface TrackSummary {
  name: string;
  path: string;
  savedAt: number;
  gates: number;
  frames: number;
}

const NOT_JSON = '赛道文件不是合法 JSON';

function parseTrackText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(NOT_JSON);
  }
}

function listLength(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

export function trackSummaryOf(name: string, document: unknown, now: number = Date.now()): TrackSummary {
  const doc = (document !== null && typeof document === 'object' ? document : {}) as Record<string, unknown>;
  const ownName = typeof doc['name'] === 'string' ? doc['name'].trim() : '';
  const gates = Array.isArray(doc['gates']) ? (doc['gates'] as unknown[]) : [];
  let frames = 0;
  for (const gate of gates) {
    const signatures = (gate as { signatures?: unknown } | null)?.signatures;
    if (signatures === null || typeof signatures !== 'object') continue;
    const s = signatures as Record<string, unknown>;
    frames += listLength(s['before']) + listLength(s['cross']) + listLength(s['after']);
  }
  return {
    name: ownName !== '' ? ownName : name,
    path: '',
    savedAt: typeof doc['savedAt'] === 'number' ? doc['savedAt'] : now,
    gates: gates.length,
    frames,
  };
}

export async function listTracks(): Promise<TrackSummary[]> {
  if (IN_DESKTOP) return invoke<TrackSummary[]>('qx_list_tracks');
  const store = localStore();
  const found: TrackSummary[] = [];
  for (let i = 0; i < store.length; i++) {
    const key = store.key(i);
    if (key === null || !key.startsWith(TRACK_KEY_PREFIX)) continue;
    const text = store.getItem(key);
    if (text === null) continue;
    let document: unknown;
    try {
      document = JSON.parse(text);
    } catch {
      continue;
    }
    found.push(trackSummaryOf(key.slice(TRACK_KEY_PREFIX.length), document));
  }
  // Array sort is stable: equal times keep storage order.
  return found.sort((a, b) => b.savedAt - a.savedAt);
}

export async function readTrack(name: string): Promise<unknown> {
  const text = IN_DESKTOP
    ? await invoke<string | null>('qx_read_track', { name })
    : localStore().getItem(TRACK_KEY_PREFIX + name);
  if (text === null || text === undefined) return null;
  return parseTrackText(text);
}

export async function writeTrack(name: string, json: string): Promise<TrackSummary> {
  if (IN_DESKTOP) return invoke<TrackSummary>('qx_write_track', { name, json });
  const document = parseTrackText(json);
  try {
    // Compact: a sampled track's two-space text alone can outgrow the
    // browser's few megabytes. Files and exports keep the file's form.
    localStore().setItem(TRACK_KEY_PREFIX + name, JSON.stringify(document));
  } catch (error) {
    if (isQuotaError(error)) {
      throw new Error(`浏览器本地存储空间不足，赛道「${name}」没有保存：请删掉不用的赛道，或改用桌面版`);
    }
    throw new Error(`浏览器本地存储写入失败，赛道「${name}」没有保存：${errorText(error)}`);
  }
  return trackSummaryOf(name, document);
}

export async function deleteTrack(name: string): Promise<boolean> {
  if (IN_DESKTOP) return invoke<boolean>('qx_delete_track', { name });
  const store = localStore();
  const key = TRACK_KEY_PREFIX + name;
  if (store.getItem(key) === null) return false;
  store.removeItem(key);
  return true;
}
