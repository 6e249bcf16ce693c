// The page's reader and writer of the track document (the .race JSON). The
// reader repairs what it can and keeps the invariants the track library keeps,
// so a track held by the page is the one qx-cli reads from the same file.
import { fillSetIndices, renumberSetsBySource } from './sampleSource.ts';
import { normalizeSampleGap } from './pool.ts';
import { GRAY_LIMIT, type Signature } from './signature.ts';
import { roundHalfAway } from './numeric.ts';
import {
  GATE_KINDS,
  GATE_SIM_FIELDS,
  SAMPLE_PHASES,
  TRACK_FILE_VERSION,
  defaultTrackSim,
  demoteExtraBothGates,
  type Aspect,
  type CrossMark,
  type CrossMarks,
  type Discriminator,
  type Gate,
  type GateKind,
  type GateOrder,
  type GateSim,
  type Phase,
  type PoolSample,
  type Roi,
  type SamplePools,
  type Track,
  type TrackSim,
} from './track.ts';

type Json = unknown;
type JsonObject = Record<string, unknown>;

const isObject = (v: Json): v is JsonObject => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: Json): v is string => typeof v === 'string';

// Numbers as the page's script converts them (null, "", false, [] give 0;
// numeric text its value; [x] the value of x), then clamped; no finite
// number gives the default.
export function clampNumber(value: Json, def: number, min: number, max: number): number {
  if (value === undefined || (isObject(value))) return def;
  let n: number;
  try {
    n = Number(value);
  } catch {
    return def;
  }
  if (!Number.isFinite(n)) return def;
  return n < min ? min : n > max ? max : n;
}

const roundedNumber = (value: Json, def: number, min: number, max: number): number =>
  Math.round(clampNumber(value, def, min, max));

const readFlag = (value: Json, def: boolean): boolean => (value === true || value === false ? value : def);

export function parseSignature(value: Json): Signature | null {
  if (!isObject(value)) return null;
  const gray = value['gray'];
  if (!Array.isArray(gray) || gray.length === 0) return null;
  return {
    // Grid sizes are whole numbers in memory as the track library reads them.
    cols: roundedNumber(value['cols'], 32, 4, 96),
    rows: roundedNumber(value['rows'], 18, 3, 96),
    gray: gray.map((v: Json) => clampNumber(v, 0, -GRAY_LIMIT, GRAY_LIMIT)),
  };
}

function parseSignatureList(value: Json): Signature[] {
  if (!Array.isArray(value)) return [];
  const out: Signature[] = [];
  for (const e of value) {
    const s = parseSignature(e);
    if (s) out.push(s);
  }
  return out;
}

export function parseGateSim(value: Json): GateSim {
  const obj = isObject(value) ? value : {};
  const sim: Record<string, unknown> = {};
  for (const [key, field] of GATE_SIM_FIELDS) {
    const v = obj[key];
    if (field.kind === 'number') {
      sim[key] = field.rounded ? roundedNumber(v, field.def, field.min, field.max) : clampNumber(v, field.def, field.min, field.max);
    } else if (field.kind === 'flag') {
      sim[key] = readFlag(v, field.def);
    } else {
      sim[key] = v === 'lead' || v === 'cross' ? v : field.def;
    }
  }
  return sim as unknown as GateSim;
}

export function parseTrackSim(value: Json): TrackSim {
  const obj = isObject(value) ? value : {};
  const d = defaultTrackSim();
  return {
    ...parseGateSim(obj),
    // Truncated once here, as the track library reads it; judging and
    // sampling then use this one whole number.
    cols: Math.trunc(clampNumber(obj['cols'], d.cols, 8, 96)),
    maxCrossMs: clampNumber(obj['maxCrossMs'], d.maxCrossMs, 100, 5000),
    cooldownMs: clampNumber(obj['cooldownMs'], d.cooldownMs, 100, 10000),
    learnCrossSeconds: clampNumber(obj['learnCrossSeconds'], d.learnCrossSeconds, 0.05, 0.1),
    learnSideSeconds: clampNumber(obj['learnSideSeconds'], d.learnSideSeconds, 0.05, 0.9),
    learnSideMaxFrames: roundedNumber(obj['learnSideMaxFrames'], d.learnSideMaxFrames, 5, 60),
  };
}

export function parseRoi(value: Json): Roi {
  const obj = isObject(value) ? value : {};
  const x = clampNumber(obj['x'], 0, 0, 0.98);
  const y = clampNumber(obj['y'], 0, 0, 0.98);
  return {
    x,
    y,
    w: Math.min(clampNumber(obj['w'], 1, 0.02, 1), 1 - x),
    h: Math.min(clampNumber(obj['h'], 1, 0.02, 1), 1 - y),
  };
}

export function parseDiscriminator(value: Json): Discriminator | null {
  if (!isObject(value)) return null;
  const cols = roundedNumber(value['cols'], 0, 0, 96);
  const rows = roundedNumber(value['rows'], 0, 0, 96);
  const weights = value['weights'];
  if (cols < 4 || rows < 3 || !Array.isArray(weights) || weights.length !== cols * rows) return null;
  const d: Discriminator = {
    cols,
    rows,
    // Four decimals, rounded as the track library rounds them.
    weights: weights.map((w: Json) => roundHalfAway(clampNumber(w, 0, -50, 50) * 10000) / 10000),
    threshold: clampNumber(value['threshold'], 0, -50, 50),
    auc: clampNumber(value['auc'], 0.5, 0, 1),
    positives: roundedNumber(value['positives'], 0, 0, 1000000),
    negatives: roundedNumber(value['negatives'], 0, 0, 1000000),
  };
  // Present with any value, null included, as the track library reads it.
  if (value['roi'] !== undefined) d.roi = parseRoi(value['roi']);
  return d;
}

function parseGate(value: Json): Gate | null {
  if (!isObject(value) || !isText(value['id'])) return null;
  const id = value['id'];
  const label = value['label'];
  const kind = value['kind'];
  const sigs = isObject(value['signatures']) ? value['signatures'] : {};
  const gate: Gate = {
    id,
    label: isText(label) && label !== '' ? label : id,
    kind: GATE_KINDS.includes(kind as GateKind) ? (kind as GateKind) : 'middle',
    enabled: readFlag(value['enabled'], false),
    signatures: {
      before: parseSignatureList(sigs['before']),
      cross: parseSignatureList(sigs['cross']),
      after: parseSignatureList(sigs['after']),
    },
    sim: parseGateSim(value['sim']),
  };
  const d = parseDiscriminator(value['discriminator']);
  if (d) gate.discriminator = d;
  return gate;
}

export const BOTH_DEMOTED_WARNING = (labels: readonly string[]): string =>
  `[赛道] 只有第一个门能标记为「起点+终点」，已把「${labels.join('、')}」改为障碍门`;

// `warn` receives the console diagnostics of the reading.
export function parseGates(value: Json, warn: (message: string) => void = () => {}): Gate[] {
  if (!Array.isArray(value)) return [];
  const gates: Gate[] = [];
  for (const e of value) {
    const g = parseGate(e);
    if (g) gates.push(g);
  }
  const demoted = demoteExtraBothGates(gates);
  if (demoted.length) warn(BOTH_DEMOTED_WARNING(demoted));
  const first = gates[0];
  if (first && !gates.some((g) => g.enabled)) first.enabled = true;
  return gates;
}

const CACHE_ID = /^[A-Za-z0-9_-]{1,64}$/;
const cacheIdOf = (v: Json): string | undefined => (isText(v) && CACHE_ID.test(v) ? v : undefined);
const thumbOf = (v: Json): string | undefined => (isText(v) && v.startsWith('data:image/') ? v : undefined);
const textOf = (v: Json): string | undefined => (isText(v) ? v : undefined);

function parseSample(e: Json): PoolSample | null {
  if (!isObject(e)) return null;
  const phase = e['phase'];
  if (!SAMPLE_PHASES.includes(phase as Phase)) return null;
  const signature = parseSignature(e['signature']);
  if (!signature) return null;
  const s: PoolSample = {
    phase: phase as Phase,
    // Whole as the track library reads it, so it is a usable set index.
    setIndex: roundedNumber(e['setIndex'], 0, 0, 999),
    signature,
  };
  const thumb = thumbOf(e['thumb']);
  if (thumb !== undefined) s.thumb = thumb;
  const videoId = textOf(e['videoId']);
  if (videoId !== undefined) s.videoId = videoId;
  const videoPath = textOf(e['videoPath']);
  if (videoPath !== undefined) s.videoPath = videoPath;
  const cacheId = cacheIdOf(e['cacheId']);
  if (cacheId !== undefined) s.cacheId = cacheId;
  if (typeof e['mediaTime'] === 'number') s.mediaTime = e['mediaTime'];
  const gap = e['gapSeconds'];
  if (typeof gap === 'number' && Number.isFinite(gap)) s.gapSeconds = normalizeSampleGap(gap);
  return s;
}

// Each gate's readable items of a samples or crossMarks map (the last of
// repeated keys wins); gates left with none are left out.
function parseLists<T>(value: Json, item: (e: Json) => T | null): Record<string, T[]> {
  const out: Record<string, T[]> = {};
  if (!isObject(value)) return out;
  for (const [key, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue;
    const kept: T[] = [];
    for (const e of list) {
      const x = item(e);
      if (x) kept.push(x);
    }
    if (kept.length) out[key] = kept;
  }
  return out;
}

export const parseSamples = (value: Json): SamplePools => parseLists(value, parseSample);

const CACHED_COPY = /^[0-9A-Fa-f]{16}\.mp4$/i;

function parseMark(e: Json): CrossMark | null {
  if (!isObject(e)) return null;
  // A mark without a real time would invent a crossing at 0: only numbers count.
  const mediaTime = e['mediaTime'];
  if (typeof mediaTime !== 'number' || !Number.isFinite(mediaTime) || mediaTime < 0) return null;
  const signature = parseSignature(e['signature']);
  if (!signature) return null;
  const m: CrossMark = { mediaTime, signature };
  let videoName = textOf(e['videoName']) ?? textOf(e['videoId']);
  const videoPath = textOf(e['videoPath']);
  let cacheId = cacheIdOf(e['cacheId']);
  // Older pages named the prepared copy ("<16 hex>.mp4") instead of the video.
  if (cacheId === undefined && videoPath !== undefined && videoName !== undefined && CACHED_COPY.test(videoName)) {
    const parts = videoPath.split(/[/\\]/);
    const file = parts[parts.length - 1] ?? '';
    if (file !== '' && file !== videoName) {
      cacheId = videoName.slice(0, 16);
      videoName = file;
    }
  }
  if (videoName !== undefined) m.videoName = videoName;
  if (videoPath !== undefined) m.videoPath = videoPath;
  if (cacheId !== undefined) m.cacheId = cacheId;
  const set = e['setIndex'];
  if (typeof set === 'number' && Number.isInteger(set) && set >= 0) m.setIndex = set;
  const thumb = thumbOf(e['thumb']);
  if (thumb !== undefined) m.thumb = thumb;
  const markedAt = e['markedAt'];
  if (typeof markedAt === 'number' && Number.isFinite(markedAt)) m.markedAt = markedAt;
  return m;
}

export function parseCrossMarks(value: Json): CrossMarks {
  const out = parseLists(value, parseMark);
  for (const [key, marks] of Object.entries(out)) {
    const sorted = renumberSetsBySource(fillSetIndices(marks)).slice();
    sorted.sort((a, b) => (a.setIndex ?? 0) - (b.setIndex ?? 0) || a.mediaTime - b.mediaTime);
    out[key] = sorted;
  }
  return out;
}

export function parseTrackDocument(value: Json, warn: (message: string) => void = () => {}): Track | null {
  if (!isObject(value)) return null;
  const gates = parseGates(value['gates'], warn);
  if (gates.length === 0) return null;
  const name = value['name'];
  const aspect = value['aspect'];
  const track: Track = {
    version: clampNumber(value['version'], TRACK_FILE_VERSION, 1, 999),
    name: isText(name) ? name.trim() : '',
    savedAt: clampNumber(value['savedAt'], 0, 0, Number.MAX_SAFE_INTEGER),
    gates,
    sim: parseTrackSim(value['sim']),
    samples: parseSamples(value['samples']),
    crossMarks: parseCrossMarks(value['crossMarks']),
    gateOrder: value['gateOrder'] === 'free' ? 'free' : 'strict',
    timingGatePriority: value['timingGatePriority'] === true,
    dualAspect: readFlag(value['dualAspect'], false),
    learnGapSeconds: normalizeSampleGap(clampNumber(value['learnGapSeconds'], 0.3, 0.1, 1)),
  };
  if (aspect === '16:9' || aspect === '4:3') track.aspect = aspect;
  // Unlike qx-cli (which reads null as the full picture) the page leaves a
  // null region unset, so the page falls back to automatic framing.
  if (value['roi'] !== undefined && value['roi'] !== null) track.roi = parseRoi(value['roi']);
  return track;
}

// Writing ---------------------------------------------------------------------

const signatureForm = (s: Signature): JsonObject => ({ cols: s.cols, rows: s.rows, gray: s.gray.slice() });

// Keys in their file order, absent values left out.
function present(entries: ReadonlyArray<readonly [string, unknown]>): JsonObject {
  const out: JsonObject = {};
  for (const [k, v] of entries) if (v !== undefined) out[k] = v;
  return out;
}

export function serializeSamples(pools: SamplePools): Record<string, JsonObject[]> {
  const out: Record<string, JsonObject[]> = {};
  for (const [id, pool] of Object.entries(pools)) {
    out[id] = pool.map((s) =>
      present([
        ['phase', s.phase],
        ['setIndex', s.setIndex],
        ['signature', signatureForm(s.signature)],
        ['thumb', s.thumb],
        ['videoId', s.videoId],
        ['videoPath', s.videoPath],
        ['cacheId', s.cacheId],
        ['mediaTime', s.mediaTime],
        ['gapSeconds', s.gapSeconds],
      ]),
    );
  }
  return out;
}

export function serializeCrossMarks(marks: CrossMarks): Record<string, JsonObject[]> {
  const out: Record<string, JsonObject[]> = {};
  for (const [id, list] of Object.entries(marks)) {
    if (!list.length) continue;
    out[id] = list.map((m) =>
      present([
        ['videoName', m.videoName],
        ['videoPath', m.videoPath],
        ['cacheId', m.cacheId],
        ['setIndex', m.setIndex],
        ['mediaTime', m.mediaTime],
        ['signature', signatureForm(m.signature)],
        ['thumb', m.thumb],
        ['markedAt', m.markedAt],
      ]),
    );
  }
  return out;
}

function gateForm(g: Gate, kind: GateKind): JsonObject {
  const out: JsonObject = {
    id: g.id,
    label: g.label,
    kind,
    enabled: g.enabled,
    signatures: {
      before: g.signatures.before.map(signatureForm),
      cross: g.signatures.cross.map(signatureForm),
      after: g.signatures.after.map(signatureForm),
    },
    sim: { ...g.sim },
  };
  if (g.discriminator) {
    const d = g.discriminator;
    out['discriminator'] = present([
      ['cols', d.cols],
      ['rows', d.rows],
      ['weights', d.weights.slice()],
      ['threshold', d.threshold],
      ['auc', d.auc],
      ['positives', d.positives],
      ['negatives', d.negatives],
      ['roi', d.roi ? { ...d.roi } : undefined],
    ]);
  }
  return out;
}

export interface TrackDocumentInput {
  name: string;
  gates: readonly Gate[];
  sim: TrackSim;
  samples: SamplePools;
  aspect: Aspect;
  gateOrder: GateOrder;
  roi?: Roi | null;
  timingGatePriority?: boolean;
  dualAspect?: boolean;
  learnGapSeconds?: number;
  crossMarks?: CrossMarks;
  // The wall-clock time of the save in milliseconds; the caller owns the clock.
  savedAt: number;
}

export function buildTrackDocument(input: TrackDocumentInput): JsonObject {
  // Every form is a fresh object, so the caller's gates stay as they are;
  // only the written copy loses a second "both".
  const gates = input.gates.map((g, i) => gateForm(g, i > 0 && g.kind === 'both' ? 'middle' : g.kind));
  const doc: JsonObject = {
    version: TRACK_FILE_VERSION,
    name: input.name.trim(),
    savedAt: input.savedAt,
    gates,
    sim: { ...input.sim },
    samples: serializeSamples(input.samples),
    crossMarks: serializeCrossMarks(input.crossMarks ?? {}),
    aspect: input.aspect,
    gateOrder: input.gateOrder,
    timingGatePriority: input.timingGatePriority ?? false,
    dualAspect: input.dualAspect ?? false,
    learnGapSeconds: normalizeSampleGap(input.learnGapSeconds ?? 0.3),
  };
  if (input.roi) doc['roi'] = { ...input.roi };
  return doc;
}
