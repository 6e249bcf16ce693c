// Where a sample or cross mark came from, and the set indices that group the
// frames of one source video. Pure list operations: inputs are never changed,
// changed items are copies.

// The identity fields a sample (videoId) or a cross mark (videoName) carries.
export interface SourcedItem {
  videoName?: string;
  videoId?: string;
  videoPath?: string;
  cacheId?: string;
  setIndex?: number;
}

export interface VideoIdentity {
  cacheId?: string | null;
  path?: string | null;
  name?: string | null;
  label?: string | null;
}

// Marks name their video by videoName, samples by videoId.
const itemName = (item: SourcedItem): string | undefined => item.videoName ?? item.videoId;

export function sampleFromVideo(item: SourcedItem, video: VideoIdentity): boolean {
  if (item.cacheId && video.cacheId) return item.cacheId === video.cacheId;
  if (item.videoPath && video.path) return item.videoPath === video.path;
  const name = video.name || video.label || '';
  return name !== '' && name === itemName(item);
}

// A present but empty text still counts as present, as the track library keys marks.
export function sampleSourceKey(item: SourcedItem): string {
  if (item.cacheId !== undefined) return `cache:${item.cacheId}`;
  if (item.videoPath !== undefined) return `path:${item.videoPath.toLowerCase()}`;
  const name = itemName(item);
  if (name !== undefined) return `name:${name}`;
  return 'unknown';
}

export function isSetIndex(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0;
}

export function nextSetIndex(list: readonly SourcedItem[]): number {
  let max = -1;
  for (const item of list) if (isSetIndex(item.setIndex) && item.setIndex > max) max = item.setIndex;
  return max + 1;
}

// Items without a set index join their source's set, or open the next free one.
// Every valid index is learnt first, so a new set never takes an index that a
// later item of another source already holds.
export function fillSetIndices<T extends SourcedItem>(list: readonly T[]): T[] {
  const byKey = new Map<string, number>();
  for (const item of list) if (isSetIndex(item.setIndex)) byKey.set(sampleSourceKey(item), item.setIndex);
  let next = nextSetIndex(list);
  return list.map((item) => {
    if (isSetIndex(item.setIndex)) return item;
    const key = sampleSourceKey(item);
    let index = byKey.get(key);
    if (index === undefined) {
      index = next++;
      byKey.set(key, index);
    }
    return { ...item, setIndex: index };
  });
}

const indexOrZero = (v: unknown): number => (isSetIndex(v) ? v : 0);

// One set per source, numbered from 0 in the order of each source's smallest index.
export function renumberSetsBySource<T extends SourcedItem>(list: readonly T[]): readonly T[] {
  const smallest = new Map<string, number>();
  for (const item of list) {
    const key = sampleSourceKey(item);
    const index = indexOrZero(item.setIndex);
    const seen = smallest.get(key);
    if (seen === undefined || index < seen) smallest.set(key, index);
  }
  const keys = [...smallest.entries()].sort((a, b) => a[1] - b[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const rank = new Map<string, number>(keys.map(([key], i) => [key, i]));
  let changed = false;
  const out = list.map((item) => {
    const index = rank.get(sampleSourceKey(item)) as number;
    if (item.setIndex === index) return item;
    changed = true;
    return { ...item, setIndex: index };
  });
  return changed ? out : list;
}

export interface MarkGroup<T> {
  setIndex: number;
  videoName: string | undefined;
  marks: T[];
}

export function groupMarksBySet<T extends SourcedItem & { mediaTime: number }>(marks: readonly T[]): MarkGroup<T>[] {
  const groups = new Map<number, MarkGroup<T>>();
  for (const mark of marks) {
    const index = indexOrZero(mark.setIndex);
    let g = groups.get(index);
    if (!g) {
      g = { setIndex: index, videoName: mark.videoName, marks: [] };
      groups.set(index, g);
    }
    g.marks.push(mark);
  }
  const out = [...groups.values()].sort((a, b) => a.setIndex - b.setIndex);
  for (const g of out) g.marks.sort((a, b) => a.mediaTime - b.mediaTime);
  return out;
}
