// Track keeping against an in-memory store laid out as the desktop's track
// folder (files by sanitised name, rows showing the inner name), with timers
// the test advances itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { AppConfig } from '../../src/common/deviceConfig.ts';
import { newGate, type PoolSample } from '../../src/common/track.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import type { TrackSummary } from '../../src/bridge/tracks.ts';
import {
  NEED_NAME, SAMPLE_AUTOSAVE_MS, TrackKeeper, deviceConfigDocument, documentText, nameTakenMessage, sanitizeTrackName, trackFileKey, type TrackOwner, type TrackStore,
} from '../../src/tracks/trackKeeper.ts';
import { memoryTrackOwner } from './support/trackOwner.ts';

class FolderStore implements TrackStore {
  readonly files = new Map<string, string>();
  readonly ops: string[] = [];
  private summary(stem: string, text: string): TrackSummary {
    const doc = JSON.parse(text) as { name?: string; savedAt?: number; gates?: unknown[] };
    return { name: doc.name?.trim() || stem, path: `/data/tracks/${stem}.race`, savedAt: doc.savedAt ?? 0, gates: doc.gates?.length ?? 0, frames: 0 };
  }
  async listTracks(): Promise<TrackSummary[]> {
    return [...this.files].map(([stem, text]) => this.summary(stem, text));
  }
  async readTrack(name: string): Promise<unknown> {
    const text = this.files.get(sanitizeTrackName(name));
    return text === undefined ? null : JSON.parse(text);
  }
  async writeTrack(name: string, json: string): Promise<TrackSummary> {
    const stem = sanitizeTrackName(name);
    this.ops.push(`write ${stem}`);
    this.files.set(stem, json);
    return this.summary(stem, json);
  }
  async deleteTrack(name: string): Promise<boolean> {
    const stem = sanitizeTrackName(name);
    this.ops.push(`delete ${stem}`);
    return this.files.delete(stem);
  }
}

class FakeTimers {
  now = 0;
  private queue: Array<{ at: number; run: () => void; id: number }> = [];
  private next = 1;
  set = (run: () => void, ms: number): unknown => {
    const id = this.next++;
    this.queue.push({ at: this.now + ms, run, id });
    return id;
  };
  clear = (h: unknown): void => {
    this.queue = this.queue.filter((t) => t.id !== h);
  };
  advance(ms: number): void {
    this.now += ms;
    for (const t of this.queue.filter((q) => q.at <= this.now)) {
      this.clear(t.id);
      t.run();
    }
  }
}

const host = (): TrackOwner & { config: AppConfig } => memoryTrackOwner();

const sample = (seed: number): PoolSample => ({
  phase: 'cross', setIndex: 0, signature: normalizeSignature(4, 3, Array.from({ length: 12 }, (_, i) => Math.sin(i + seed))),
});

async function setUp(): Promise<{ h: ReturnType<typeof host>; store: FolderStore; timers: FakeTimers; keeper: TrackKeeper }> {
  const h = host();
  h.config.gates = [newGate('g1', '起点', 'start', true), newGate('g2', '拱门', 'middle', true)];
  const store = new FolderStore();
  const timers = new FakeTimers();
  const keeper = new TrackKeeper(h, { store, timers, yieldTask: async () => {}, now: () => 1000, log: () => {} });
  keeper.pools.set('g1', [sample(1)]);
  keeper.pools.set('g2', [sample(2)]);
  assert.equal((await keeper.saveTrack('A')).error, null);
  store.ops.length = 0;
  return { h, store, timers, keeper };
}

const flush = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));
const poolsIn = (store: FolderStore, stem: string): Record<string, unknown[]> =>
  (JSON.parse(store.files.get(stem) ?? '{}') as { samples: Record<string, unknown[]> }).samples;

test('five pool edits within a second give one write 1200 ms after the last', async () => {
  const { store, timers, keeper } = await setUp();
  for (let i = 0; i < 5; i++) {
    keeper.scheduleSampleAutosave();
    timers.advance(200);
  }
  timers.advance(SAMPLE_AUTOSAVE_MS - 201);
  await flush();
  assert.deepEqual(store.ops, []);
  timers.advance(1);
  await flush();
  assert.deepEqual(store.ops, ['write A']);
});

test('no autosave without a track name; blank save names touch nothing', async () => {
  const h = host();
  const store = new FolderStore();
  const timers = new FakeTimers();
  const keeper = new TrackKeeper(h, { store, timers, yieldTask: async () => {}, log: () => {} });
  keeper.scheduleSampleAutosave();
  assert.equal(keeper.autosavePending, false);
  assert.deepEqual(await keeper.saveTrack('   '), { error: NEED_NAME, info: null });
  assert.deepEqual(store.ops, []);
});

test('a load started with an autosave pending writes nothing under the old name', async () => {
  const { h, store, timers, keeper } = await setUp();
  store.files.set('B', JSON.stringify({ name: 'B', gates: [{ id: 'b1', label: 'B1', signatures: { cross: [] } }] }));
  keeper.scheduleSampleAutosave();
  assert.equal(await keeper.loadTrack('B'), null);
  timers.advance(SAMPLE_AUTOSAVE_MS * 2);
  await flush();
  assert.deepEqual(store.ops, []);
  assert.equal(h.config.trackName, 'B');
});

test('a deleted gate plus a pool edit keeps the committed gate\'s samples', async () => {
  const { h, store, timers, keeper } = await setUp();
  h.config.gates = h.config.gates.filter((g) => g.id !== 'g2');
  keeper.pools.delete('g2');
  keeper.pools.set('g1', [sample(1), sample(3)]);
  keeper.scheduleSampleAutosave();
  timers.advance(SAMPLE_AUTOSAVE_MS);
  await flush();
  const pools = poolsIn(store, 'A');
  assert.equal(pools['g1']?.length, 2);
  assert.equal(pools['g2']?.length, 1);
});

test('a copied file that shares an inner name is the only one deleted, loaded or saved into', async () => {
  const { h, store, keeper } = await setUp();
  store.files.set('A copy', store.files.get('A') ?? '');
  const rows = await keeper.listTrackFiles();
  const copy = rows.find((r) => r.path.endsWith('A copy.race'));
  assert.ok(copy);
  assert.equal(copy.name, 'A');
  assert.equal(await keeper.deleteTrack(trackFileKey(copy), copy.name), null);
  assert.deepEqual(store.ops, ['delete A copy']);
  assert.ok(store.files.has('A'));
  assert.equal(h.config.trackName, 'A', 'the current track is still bound to its own file');

  store.files.set('A copy', store.files.get('A') ?? '');
  assert.equal(await keeper.loadTrack('A copy'), null);
  assert.equal(h.config.trackName, 'A copy');
});

test('rename: refused onto another file, never deleting a file renamed onto itself', async () => {
  const { h, store, keeper } = await setUp();
  store.files.set('B_C', JSON.stringify({ name: 'other', gates: [{ id: 'x' }] }));
  const cases: Array<[string, string, string | null, string[]]> = [
    ['same name', 'A', null, []],
    ['another file by the name rule', 'B/C', nameTakenMessage('B/C'), []],
    ['another track\'s inner name', 'other', nameTakenMessage('other'), []],
    ['the same file', ' A. ', null, ['write A']],
  ];
  for (const [what, to, want, ops] of cases) {
    store.ops.length = 0;
    assert.equal(await keeper.renameTrack('A', to), want, what);
    assert.deepEqual(store.ops, ops, what);
    assert.ok(store.files.has('A'), what);
  }
  assert.equal(await keeper.renameTrack('A', 'D'), null);
  assert.deepEqual([store.files.has('A'), store.files.has('D'), h.config.trackName], [false, true, 'D']);
});

test('a set-up whose migration failed stays in the written configuration until it migrates', async () => {
  const h = host();
  const store = new FolderStore();
  const keeper = new TrackKeeper(h, { store, timers: new FakeTimers(), yieldTask: async () => {}, now: () => 5, log: () => {} });
  const gates = [{ id: 'p1', label: '门', signatures: { cross: [{ gray: [0, 1, 0, 1] }] } }];
  h.config.profiles = [{ id: 'a', name: 'Old', gates }, { id: 'b', name: 'Broken', gates: 'none' }];
  await keeper.migrateProfiles();
  assert.ok(store.files.has('Old'));
  assert.deepEqual(deviceConfigDocument(h.config)['profiles'], [{ id: 'b', name: 'Broken', gates: 'none' }]);
  h.config.profiles = [];
  assert.equal(deviceConfigDocument(h.config)['profiles'], undefined);
});

test('a copy of the first gate of both kinds is a middle gate right after it, with its pool', async () => {
  const { h, keeper } = await setUp();
  h.config.gates[0]!.kind = 'both';
  const id = keeper.duplicateGate('g1');
  assert.deepEqual(h.config.gates.map((g) => [g.id, g.kind]), [['g1', 'both'], [id, 'middle'], ['g2', 'middle']]);
  assert.equal(h.config.gates[1]?.label, '起点 副本');
  assert.equal(keeper.pools.get(id ?? '')?.length, 1);
});

test('a copy made in the same millisecond as one before it, with as many gates, gets an id of its own', async () => {
  const { h, keeper } = await setUp();
  const first = keeper.duplicateGate('g1');
  h.config.gates = h.config.gates.filter((g) => g.id !== 'g2');
  const second = keeper.duplicateGate('g1');
  const ids = h.config.gates.map((g) => g.id);
  assert.ok(first && second && first !== second);
  assert.equal(new Set(ids).size, ids.length);
});

test('the document text written piece by piece is the one JSON.stringify writes', async () => {
  const big = Array.from({ length: 40 }, (_, i) => sample(i));
  const pools = { 'g "1"\n': [sample(1), sample(2)], 门: [sample(3)], big, none: [] };
  const doc = {
    version: 13, name: 'x "samples": {}', gates: [{ id: 'a', sim: { a: [] }, gone: undefined, f: () => 1 }], samples: pools,
    crossMarks: {}, roi: { x: 0 }, list: [undefined, NaN, { toJSON: () => 'j' }], at: new Date(0),
  };
  let pauses = 0;
  const pause = async (): Promise<void> => {
    pauses++;
  };
  const expected = JSON.stringify(doc, null, 2);
  assert.equal(await documentText(doc, pause, 1000), expected);
  // Pauses on the way, at most one per thousand characters.
  assert.ok(pauses > 10 && pauses <= expected.length / 1000, `${pauses} pauses for ${expected.length} characters`);
  const empty = { ...doc, samples: {} };
  assert.equal(await documentText(empty, pause), JSON.stringify(empty, null, 2));
});
