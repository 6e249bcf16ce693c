// The page's side of keeping tracks: save, load, rename and delete through
// the track store, the sample pools and cross marks per gate id, and their
// delayed automatic save into the current track's file.
//
// Rows of the track list are addressed by their file (the store's key), not by
// the name inside the document: a copied file that shares an inner name must
// never make "delete" or "load" reach the original.
import { normalizeSampleGap, compactSetIndices, regroupSamples, templatesFromSamples, LEARN_DEFAULTS, MAX_SAMPLE_SETS } from '../common/pool.ts';
import { deviceConfigOf, type AppConfig, type TrackSnapshot } from '../common/deviceConfig.ts';
import { SAMPLE_PHASES, defaultGates, defaultTrackSim, demoteExtraBothGates, freshCopyId, moveGateInList, type CrossMark, type Gate, type PoolSample, type Roi } from '../common/track.ts';
import { buildTrackDocument, parseGates, parseTrackDocument, parseTrackSim } from '../common/trackDocument.ts';
import { errorText } from '../bridge/desktop.ts';
import * as bridgeTracks from '../bridge/tracks.ts';
import type { TrackSummary } from '../bridge/tracks.ts';

export const SAMPLE_AUTOSAVE_MS = 1200;

export const NEED_NAME = '请先给赛道起个名字';
export const EMPTY_NAME = '赛道名不能为空';
export const nameTakenMessage = (name: string): string => `已经有叫「${name}」的赛道了`;
export const notFoundMessage = (name: string): string => `找不到赛道文件「${name}」`;
export const noGatesMessage = (name: string): string => `赛道文件「${name}」里没有可用的门数据`;

type StoredJson = Parameters<typeof parseTrackDocument>[0];

export type Progress = (percent: number, text: string) => void;

export interface TrackStore {
  listTracks(): Promise<TrackSummary[]>;
  readTrack(name: string): Promise<unknown>;
  writeTrack(name: string, json: string): Promise<TrackSummary>;
  deleteTrack(name: string): Promise<boolean>;
}

// What the keeper needs of the judging controller.
export interface TrackOwner {
  readonly config: AppConfig;
  active: TrackSnapshot;
  trackRoi: Roi | null;
  commitTrack(): void;
  updateConfig(mutator: (config: AppConfig) => void): void;
  markSaved(): void;
  resetDetectors(): void;
  stopTests(): void;
  saveConfigSoon(): void;
  // Judging picks up changed templates or pools (a race test judges pools).
  syncDetectors?(): void;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface KeeperOptions {
  store?: TrackStore;
  timers?: Timers;
  nextPaint?: () => Promise<void>;
  // Lets the page run between the gates of a long document text.
  yieldTask?: () => Promise<void>;
  now?: () => number;
  log?: (message: string, detail?: unknown) => void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Text written between two pauses: some 40 ms of work. A track's bulk are
// its signatures, twice over (the gates' templates and the sample pools), and
// a 6-gate track of 3 sets each is tens of megabytes.
export const CHARS_PER_TASK = 1 << 20;
// Containers nested deeper than this are written whole (a signature, a mark).
const SPLIT_DEPTH = 5;

const written = (v: unknown): boolean => v !== undefined && typeof v !== 'function' && typeof v !== 'symbol';

// The document as two-space JSON, exactly as JSON.stringify writes it, written
// piece by piece with a pause whenever a share of text is done, so that no
// single page task holds the whole text.
export async function documentText(
  doc: Record<string, unknown>,
  pause: () => Promise<void>,
  charsPerTask = CHARS_PER_TASK,
): Promise<string> {
  // Each task joins its own pieces: one join of them all at the end would
  // be a long task of its own.
  const chunks: string[] = [];
  let parts: string[] = [];
  let since = 0;
  const emit = async (text: string): Promise<void> => {
    parts.push(text);
    since += text.length;
    if (since >= charsPerTask) {
      chunks.push(parts.join(''));
      parts = [];
      since = 0;
      await pause();
    }
  };
  const write = async (v: unknown, pad: string, depth: number): Promise<void> => {
    const open = v !== null && typeof v === 'object' && typeof (v as { toJSON?: unknown }).toJSON !== 'function';
    if (!open || depth >= SPLIT_DEPTH) {
      const text = JSON.stringify(v, null, 2) ?? 'null';
      return emit(pad ? text.replace(/\n/g, `\n${pad}`) : text);
    }
    const inner = `${pad}  `;
    if (Array.isArray(v)) {
      if (v.length === 0) return emit('[]');
      for (let i = 0; i < v.length; i++) {
        await emit(`${i ? ',' : '['}\n${inner}`);
        await write(written(v[i]) ? v[i] : null, inner, depth + 1);
      }
      return emit(`\n${pad}]`);
    }
    const o = v as Record<string, unknown>;
    const keys = Object.keys(o).filter((k) => written(o[k]));
    if (keys.length === 0) return emit('{}');
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i] as string;
      await emit(`${i ? ',' : '{'}\n${inner}${JSON.stringify(k)}: `);
      await write(o[k], inner, depth + 1);
    }
    return emit(`\n${pad}}`);
  };
  await write(doc, '', 0);
  chunks.push(parts.join(''));
  return chunks.join('');
}

// The store's own name rule: what file a name lands in.
export function sanitizeTrackName(name: string): string {
  return name.trim().replace(/[\\/:*?"<>|]/g, '_').trim().replace(/^\.+|\.+$/g, '');
}

// The key that reaches the file a listed row stands for.
export function trackFileKey(summary: TrackSummary): string {
  const base = summary.path.split(/[\\/]/).pop() ?? '';
  if (base.endsWith('.race')) return base.slice(0, -'.race'.length);
  if (base.endsWith('.track.json')) return base.slice(0, -'.track.json'.length);
  return summary.name;
}

// Names of one file on a store that ignores letter case count as one.
const sameFile = (a: string, b: string): boolean => sanitizeTrackName(a).toLowerCase() === sanitizeTrackName(b).toLowerCase();

// The device configuration as written: set-ups not yet migrated stay in it.
export function deviceConfigDocument(config: AppConfig): Record<string, unknown> {
  const doc: Record<string, unknown> = { ...deviceConfigOf(config) };
  if (config.profiles.length) doc['profiles'] = config.profiles;
  return doc;
}

export function samplesFromGate(gate: Gate): PoolSample[] {
  const pool: PoolSample[] = [];
  for (const phase of SAMPLE_PHASES) {
    for (const signature of gate.signatures[phase]) pool.push({ phase, setIndex: 0, signature });
  }
  if (pool.length === 0) return pool;
  const perSet = LEARN_DEFAULTS.crossBeforeFrames + 1 + LEARN_DEFAULTS.crossAfterFrames;
  const cross = gate.signatures.cross.length;
  const sets = cross ? Math.min(MAX_SAMPLE_SETS, Math.max(1, Math.ceil(cross / perSet))) : 1;
  return regroupSamples(pool, sets);
}

export class TrackKeeper {
  readonly pools = new Map<string, PoolSample[]>();
  readonly marks = new Map<string, CrossMark[]>();
  // The pools as last committed: an autosave never loses a committed gate's
  // samples because the edited gate list dropped that gate.
  private committedPools = new Map<string, PoolSample[]>();
  private autosave: unknown = null;
  // Counts loads and new tracks: what a slow grab took from one track is
  // never stored into another.
  generation = 0;
  private loading = 0;
  private readonly store: TrackStore;
  private readonly timers: Timers;
  private readonly nextPaint: () => Promise<void>;
  private readonly yieldTask: () => Promise<void>;
  private readonly now: () => number;
  private readonly log: (message: string, detail?: unknown) => void;

  constructor(private readonly owner: TrackOwner, options: KeeperOptions = {}) {
    this.store = options.store ?? bridgeTracks;
    this.timers = options.timers ?? realTimers;
    this.nextPaint = options.nextPaint ?? (() => Promise.resolve());
    this.yieldTask = options.yieldTask ?? (() => new Promise((resolve) => setTimeout(resolve, 0)));
    this.now = options.now ?? (() => Date.now());
    this.log = options.log ?? ((m, d) => (d === undefined ? console.info(m) : console.warn(m, d)));
  }

  get trackName(): string {
    return this.owner.config.trackName;
  }

  gates(): readonly Gate[] {
    return this.owner.config.gates;
  }

  committedGate(id: string): Gate | undefined {
    return this.owner.active.gates.find((g) => g.id === id);
  }

  syncDetectors(): void {
    this.owner.syncDetectors?.();
  }

  updateGate(id: string, change: (gate: Gate) => void): void {
    this.owner.updateConfig((c) => {
      const g = c.gates.find((x) => x.id === id);
      if (g) change(g);
    });
  }

  listTrackFiles(): Promise<TrackSummary[]> {
    return this.store.listTracks();
  }

  // Save, load, new, rename and delete start without a delayed pool write in
  // flight under the old name.
  private cancelAutosave(): void {
    if (this.autosave !== null) this.timers.clear(this.autosave);
    this.autosave = null;
  }

  get autosavePending(): boolean {
    return this.autosave !== null;
  }

  scheduleSampleAutosave(): void {
    if (this.owner.config.trackName.trim() === '' || this.loading) return;
    this.cancelAutosave();
    this.autosave = this.timers.set(() => {
      this.autosave = null;
      void this.persistSamplePool();
    }, SAMPLE_AUTOSAVE_MS);
  }

  private commit(): void {
    this.owner.commitTrack();
    this.committedPools = new Map([...this.pools].map(([id, pool]) => [id, pool.slice()]));
  }

  async persistSamplePool(): Promise<void> {
    if (this.loading) return;
    const a = this.owner.active;
    const name = a.name || this.owner.config.trackName.trim();
    if (!name) return;
    const samples: Record<string, PoolSample[]> = {};
    const crossMarks: Record<string, CrossMark[]> = {};
    const edited = new Set(this.owner.config.gates.map((g) => g.id));
    for (const g of a.gates) {
      // A pool the user emptied stays empty; a gate only dropped from the
      // edited list keeps its committed samples.
      const pool = this.pools.get(g.id) ?? (edited.has(g.id) ? undefined : this.committedPools.get(g.id));
      if (pool && pool.length) samples[g.id] = pool;
      const marks = this.marks.get(g.id);
      if (marks && marks.length) crossMarks[g.id] = marks;
    }
    try {
      const text = await documentText(buildTrackDocument({
        name, gates: a.gates, sim: a.sim, samples, aspect: a.aspect, gateOrder: a.gateOrder, roi: a.roi,
        timingGatePriority: a.timingGatePriority, dualAspect: a.dualAspect, learnGapSeconds: a.learnGapSeconds,
        crossMarks, savedAt: this.now(),
      }), this.yieldTask);
      // A load that began meanwhile owns the pools now.
      if (this.loading) return;
      await this.store.writeTrack(name, text);
      this.log('[赛道] 采样池已自动保存到当前赛道文件');
    } catch (error) {
      this.log('[赛道] 采样池自动保存失败：', error);
    }
  }

  capSampleSets(pool: readonly PoolSample[]): PoolSample[] {
    const compact = compactSetIndices(pool);
    const n = new Set(compact.map((s) => s.setIndex)).size;
    if (n <= MAX_SAMPLE_SETS) return compact.slice();
    this.log(`[赛道] 采样池有 ${n} 套，超过上限 15，已按阶段重新等分`);
    return regroupSamples(compact, MAX_SAMPLE_SETS);
  }

  collectTrackSamples(fill: boolean, gates: readonly Gate[] = this.owner.config.gates): Record<string, PoolSample[]> {
    const out: Record<string, PoolSample[]> = {};
    for (const g of gates) {
      const pool = this.pools.get(g.id);
      if (pool && pool.length) out[g.id] = pool;
      else if (fill) {
        const made = samplesFromGate(g);
        if (made.length) out[g.id] = made;
      }
    }
    return out;
  }

  applyPendingSamples(): number {
    let changed = 0;
    for (const g of this.owner.config.gates) {
      const pool = this.pools.get(g.id);
      if (!pool || pool.length === 0) continue;
      const t = templatesFromSamples(pool);
      if (t.cross.length === 0) continue;
      g.signatures = t;
      changed++;
    }
    if (changed) this.owner.resetDetectors();
    return changed;
  }

  restoreSignaturesFromPool(): void {
    for (const g of this.owner.config.gates) {
      const pool = this.pools.get(g.id);
      if (!pool || pool.length === 0) continue;
      const t = templatesFromSamples(pool);
      if (t.cross.length === 0) continue;
      const s = g.signatures;
      const none = s.before.length + s.cross.length + s.after.length === 0;
      if (none || (t.before.length === s.before.length && t.cross.length === s.cross.length && t.after.length === s.after.length)) {
        g.signatures = t;
      } else {
        const n = t.before.length + t.cross.length + t.after.length;
        const m = s.before.length + s.cross.length + s.after.length;
        this.log(`[赛道] 「${g.label}」采样池 ${n} 帧与模板 ${m} 帧不一致：判定与测试都按门模板（想要以采样池为准就重新采一套并「保存」）`);
      }
    }
  }

  // The stored document of a name, or why there is none.
  private async readStored(name: string): Promise<{ raw: StoredJson } | { error: string }> {
    let raw: unknown;
    try {
      raw = await this.store.readTrack(name);
    } catch (error) {
      return { error: `读取赛道失败：${errorText(error)}` };
    }
    if (raw === null || raw === undefined) return { error: notFoundMessage(name) };
    return { raw: raw as StoredJson };
  }

  private async stage(progress: Progress | undefined, percent: number, text: string): Promise<void> {
    if (!progress) return;
    progress(percent, text);
    await this.nextPaint();
  }

  async saveTrack(name?: string | null, progress?: Progress): Promise<{ error: string | null; info: TrackSummary | null }> {
    const target = (name ?? this.owner.config.trackName).trim();
    if (!target) return { error: NEED_NAME, info: null };
    this.cancelAutosave();
    const c = this.owner.config;
    await this.stage(progress, 8, '收集采样池…');
    this.applyPendingSamples();
    await this.stage(progress, 20, '汇总门模板与采样…');
    const crossMarks: Record<string, CrossMark[]> = {};
    for (const [id, list] of this.marks) if (list.length) crossMarks[id] = list;
    const doc = buildTrackDocument({
      name: target, gates: c.gates, sim: c.sim, samples: this.collectTrackSamples(true), aspect: c.aspect,
      gateOrder: c.gateOrder, roi: this.owner.trackRoi, timingGatePriority: c.timingGatePriority,
      dualAspect: c.dualAspect, learnGapSeconds: c.learnGapSeconds, crossMarks, savedAt: this.now(),
    });
    await this.stage(progress, 40, '生成文件内容（JSON）…');
    let text: string;
    try {
      text = await documentText(doc, this.yieldTask);
    } catch (error) {
      return { error: `生成赛道内容失败：${errorText(error)}`, info: null };
    }
    await this.stage(progress, 80, `写入文件（${(text.length / 1048576).toFixed(1)} MB）…`);
    let info: TrackSummary;
    try {
      info = await this.store.writeTrack(target, text);
    } catch (error) {
      return { error: `保存赛道失败：${errorText(error)}`, info: null };
    }
    await this.stage(progress, 100, '保存完成');
    c.trackName = info.name;
    this.owner.saveConfigSoon();
    this.commit();
    this.owner.markSaved();
    return { error: null, info };
  }

  // `name`: the row's file key, or a name typed by the user.
  async loadTrack(name: string, progress?: Progress): Promise<string | null> {
    this.cancelAutosave();
    this.generation++;
    this.loading++;
    try {
      await this.stage(progress, 8, '读取并解析赛道文件…');
      const stored = await this.readStored(name);
      if ('error' in stored) return stored.error;
      await this.stage(progress, 45, '整理门模板与判定参数…');
      const doc = parseTrackDocument(stored.raw, (m) => this.log(m));
      if (!doc) return noGatesMessage(name);
      const c = this.owner.config;
      this.owner.trackRoi = doc.roi ?? null;
      c.gates = doc.gates;
      c.sim = doc.sim;
      if (doc.aspect) c.aspect = doc.aspect;
      c.gateOrder = doc.gateOrder;
      c.timingGatePriority = doc.timingGatePriority === true;
      c.dualAspect = doc.dualAspect === true;
      c.learnGapSeconds = normalizeSampleGap(doc.learnGapSeconds);
      // A copy whose inner name is another file's keeps saving into itself.
      const inner = doc.name.trim();
      c.trackName = inner && sameFile(inner, name) ? inner : name;
      await this.stage(progress, 68, '还原采样池…');
      this.pools.clear();
      this.marks.clear();
      for (const g of doc.gates) {
        const marks = doc.crossMarks[g.id];
        if (marks && marks.length) this.marks.set(g.id, marks.map((m) => ({ ...m })));
        const samples = doc.samples[g.id];
        const pool = samples && samples.length ? samples : samplesFromGate(g);
        if (pool.length) this.pools.set(g.id, this.capSampleSets(pool));
      }
      await this.stage(progress, 88, '重建判定器…');
      this.restoreSignaturesFromPool();
      this.owner.resetDetectors();
      this.owner.stopTests();
      this.commit();
      this.owner.markSaved();
      await this.stage(progress, 100, '载入完成');
      return null;
    } finally {
      this.loading--;
      this.generation++;
    }
  }

  newTrack(): void {
    this.cancelAutosave();
    this.generation++;
    const c = this.owner.config;
    c.gates = defaultGates();
    c.sim = defaultTrackSim();
    c.trackName = '';
    this.owner.saveConfigSoon();
    this.owner.trackRoi = null;
    this.pools.clear();
    this.marks.clear();
    this.owner.resetDetectors();
    this.owner.stopTests();
    this.commit();
    this.owner.markSaved();
  }

  // `oldKey`: the row's file key; `oldName`: the name it shows.
  async renameTrack(oldKey: string, newName: string, oldName = oldKey): Promise<string | null> {
    const from = oldKey.trim();
    const to = newName.trim();
    if (!to) return EMPTY_NAME;
    if (to === oldName.trim()) return null;
    if (!sanitizeTrackName(to)) return EMPTY_NAME;
    await this.flushAutosave();
    let list: TrackSummary[];
    try {
      list = await this.store.listTracks();
    } catch (error) {
      return `读取赛道目录失败：${errorText(error)}`;
    }
    // Refused when the new name is another track's, or lands in another file.
    const inPlace = sameFile(from, to);
    const clash = list.some((s) => {
      const key = trackFileKey(s);
      if (sameFile(key, from)) return false;
      return s.name === to || sameFile(key, to);
    });
    if (clash) return nameTakenMessage(to);
    const stored = await this.readStored(from);
    if ('error' in stored) return stored.error;
    if (!parseTrackDocument(stored.raw)) return noGatesMessage(from);
    const renamed = { ...(stored.raw as Record<string, unknown>), name: to };
    try {
      await this.store.writeTrack(to, JSON.stringify(renamed, null, 2));
    } catch (error) {
      return `重命名失败：${errorText(error)}`;
    }
    // The same file under its new name: deleting "the old one" would delete it.
    if (!inPlace) {
      try {
        await this.store.deleteTrack(from);
      } catch (error) {
        this.log('[赛道] 旧文件删除失败，可手动清理：', error);
      }
    }
    const c = this.owner.config;
    if (c.trackName !== '' && sameFile(c.trackName, from)) {
      c.trackName = to;
      this.owner.active = { ...this.owner.active, name: to };
      this.owner.saveConfigSoon();
    }
    return null;
  }

  // `key`: the row's file key; `name`: the name it shows.
  async deleteTrack(key: string, name = key): Promise<string | null> {
    const c = this.owner.config;
    const current = c.trackName !== '' && sameFile(c.trackName, key);
    if (current) this.cancelAutosave();
    else await this.flushAutosave();
    let removed: boolean;
    try {
      removed = await this.store.deleteTrack(key);
    } catch (error) {
      return `删除赛道失败：${errorText(error)}`;
    }
    if (!removed) return notFoundMessage(name);
    if (current) {
      c.trackName = '';
      this.owner.active = { ...this.owner.active, name: '' };
      this.owner.saveConfigSoon();
    }
    return null;
  }

  // The older whole configuration's set-ups, each written once as its own
  // track. One that fails stays in `config.profiles`, and so in the device
  // configuration (`deviceConfigDocument`), until a later start migrates it.
  async migrateProfiles(): Promise<void> {
    const c = this.owner.config;
    if (!c.profiles.length) return;
    let names: Set<string>;
    try {
      names = new Set((await this.store.listTracks()).map((s) => s.name));
    } catch (error) {
      this.log('[赛道] 读取赛道目录失败，暂不迁移旧方案：', error);
      return;
    }
    const kept: unknown[] = [];
    let moved = 0;
    for (const raw of c.profiles) {
      const p = (raw !== null && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
      const name = typeof p['name'] === 'string' ? p['name'].trim() : '';
      if (name && names.has(name)) {
        moved++;
        continue;
      }
      try {
        const gates = parseGates(p['gates'] as Parameters<typeof parseGates>[0]);
        if (!name || gates.length === 0) throw new Error(noGatesMessage(name));
        const samples: Record<string, PoolSample[]> = {};
        for (const g of gates) {
          const pool = samplesFromGate(g);
          if (pool.length) samples[g.id] = pool;
        }
        const doc = buildTrackDocument({
          name, gates, sim: parseTrackSim(p['sim'] as Parameters<typeof parseTrackSim>[0]), samples,
          aspect: c.aspect, gateOrder: c.gateOrder, savedAt: this.now(),
        });
        await this.store.writeTrack(name, JSON.stringify(doc, null, 2));
        names.add(name);
        moved++;
      } catch (error) {
        this.log(`[赛道] 迁移旧方案「${name}」失败：`, error);
        kept.push(raw);
      }
    }
    if (moved) {
      c.profiles = kept;
      this.owner.saveConfigSoon();
      this.log(`[赛道] 已把 ${moved} 套旧方案迁成独立文件`);
    }
  }

  // Through the owner's update, so judging and the unsaved-changes check see it.
  moveGate(id: string, offset: number): string[] {
    let moved = false;
    let labels: string[] = [];
    this.owner.updateConfig((c) => {
      moved = moveGateInList(c.gates, id, offset);
      if (moved) labels = demoteExtraBothGates(c.gates);
    });
    if (!moved) return [];
    if (labels.length) this.log(`[赛道] 「${labels.join('、')}」已不是第一个门，「起点+终点」改为障碍门`);
    this.owner.resetDetectors();
    this.owner.saveConfigSoon();
    return labels;
  }

  duplicateGate(id: string): string | null {
    const gates = this.owner.config.gates;
    const at = gates.findIndex((g) => g.id === id);
    const g = gates[at];
    if (!g) return null;
    const newId = freshCopyId(gates, this.now());
    const copy: Gate = {
      ...g,
      id: newId,
      label: `${g.label} 副本`,
      kind: g.kind === 'both' ? 'middle' : g.kind,
      signatures: { before: g.signatures.before.slice(), cross: g.signatures.cross.slice(), after: g.signatures.after.slice() },
      sim: { ...g.sim },
    };
    this.owner.updateConfig((c) => void c.gates.splice(at + 1, 0, copy));
    const pool = this.pools.get(id);
    if (pool) this.pools.set(newId, pool.map((s) => ({ ...s })));
    return newId;
  }

  // Writes a pending pool autosave now (a closing window must not lose it).
  async flushAutosave(): Promise<void> {
    if (this.autosave === null) return;
    this.cancelAutosave();
    await this.persistSamplePool();
  }
}
