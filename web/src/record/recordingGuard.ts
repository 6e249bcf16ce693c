// A note in local storage for as long as a recording runs. When the page
// starts and finds one, the last recording ended without being stopped (the
// web process died or the program was killed): its file holds what was
// written up to then, and the page says so once.
export const OPEN_RECORDING_KEY = 'quorvex.recording.open';

export type GuardStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface OpenRecording {
  name: string;
  startedAt: number; // wall-clock ms
}

export function pageGuardStore(): GuardStore | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

// The guard never stands in the recording's way: a refusing store only
// loses the note.
export function markRecordingOpen(store: GuardStore | null, open: OpenRecording): void {
  try {
    store?.setItem(OPEN_RECORDING_KEY, JSON.stringify(open));
  } catch {
    // No note then.
  }
}

export function clearRecordingMark(store: GuardStore | null): void {
  try {
    store?.removeItem(OPEN_RECORDING_KEY);
  } catch {
    // Nothing to clear.
  }
}

// The recording that was running when the page last went away, taken off
// the store so it is told once.
export function takeUnfinishedRecording(store: GuardStore | null): OpenRecording | null {
  let text: string | null = null;
  try {
    text = store?.getItem(OPEN_RECORDING_KEY) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  clearRecordingMark(store);
  try {
    const value = JSON.parse(text) as Partial<OpenRecording> | null;
    if (value && typeof value.name === 'string' && value.name) {
      return { name: value.name, startedAt: typeof value.startedAt === 'number' ? value.startedAt : 0 };
    }
  } catch {
    // A damaged note still says a recording was cut short.
  }
  return { name: '', startedAt: 0 };
}

export function unfinishedRecordingText(open: OpenRecording): string {
  const file = open.name ? `「${open.name}」` : '';
  return `上次录制${file}没有正常结束（程序意外退出），录像只保存到中断前最后一个完整片段`;
}
