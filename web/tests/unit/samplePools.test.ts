// Pool edits, learned sets stored across slow grabs, and training a gate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultAppConfig, type AppConfig } from '../../src/common/deviceConfig.ts';
import { normalizeSignature, type Signature } from '../../src/common/signature.ts';
import { newGate, type PoolSample } from '../../src/common/track.ts';
import { TrackKeeper, type TrackOwner, type TrackStore } from '../../src/tracks/trackKeeper.ts';
import { memoryTrackOwner } from './support/trackOwner.ts';
import {
  TRACK_CHANGED, removeGateSample, storeLearnedSet, trainGateDiscriminator,
} from '../../src/tracks/samplePools.ts';

const wave = (seed: number): Signature =>
  normalizeSignature(8, 4, Array.from({ length: 32 }, (_, i) => Math.sin(seed * 3.7 + i * 0.41) + 0.3 * Math.cos(i * seed)));
const sample = (phase: PoolSample['phase'], setIndex: number, seed: number): PoolSample => ({ phase, setIndex, signature: wave(seed) });

function setUp(): { keeper: TrackKeeper; config: AppConfig; host: TrackOwner; written: string[] } {
  const config = defaultAppConfig();
  config.trackName = 'T';
  const a = newGate('a', '起点', 'start', true);
  const b = newGate('b', '拱门', 'middle', true);
  b.signatures.cross = [wave(5), wave(6)];
  config.gates = [a, b];
  const written: string[] = [];
  const store: TrackStore = {
    listTracks: async () => [],
    readTrack: async () => ({ name: 'U', gates: [{ id: 'u', label: 'U' }] }),
    writeTrack: async (name, json) => {
      written.push(json);
      return { name, path: '', savedAt: 0, gates: 0, frames: 0 };
    },
    deleteTrack: async () => true,
  };
  const host = memoryTrackOwner(config);
  const keeper = new TrackKeeper(host, { store, timers: { set: () => 1, clear: () => {} }, yieldTask: async () => {}, log: () => {} });
  return { keeper, config, host, written };
}

test('a set learned while the pool was edited joins the pool as it is then', () => {
  const { keeper } = setUp();
  keeper.pools.set('a', [sample('cross', 0, 1), sample('cross', 1, 2)]);
  const generation = keeper.generation;
  keeper.pools.set('a', [sample('cross', 1, 2)]); // set 0 removed while grabbing
  assert.equal(storeLearnedSet(keeper, generation, 'a', 2, [sample('cross', 2, 3)]), null);
  assert.deepEqual(keeper.pools.get('a')?.map((s) => s.setIndex), [1, 2]);
});

test('a set learned across a track load lands nowhere', async () => {
  const { keeper, config } = setUp();
  const generation = keeper.generation;
  assert.equal(await keeper.loadTrack('U'), null);
  assert.equal(storeLearnedSet(keeper, generation, 'u', 0, [sample('cross', 0, 3)]), TRACK_CHANGED);
  assert.equal(keeper.pools.get('u'), undefined);
  assert.equal(config.trackName, 'U');
});

test('the last sample removed empties the templates, and the autosave writes no pool for it', async () => {
  const { keeper, config, host, written } = setUp();
  keeper.pools.set('b', [sample('cross', 0, 1)]);
  host.commitTrack();
  removeGateSample(keeper, 'b', 0);
  assert.deepEqual([config.gates[1]?.signatures.cross.length, host.active.gates[1]?.signatures.cross.length], [0, 0]);
  await keeper.persistSamplePool();
  const doc = JSON.parse(written.at(-1) ?? '{}') as { samples: Record<string, unknown> };
  assert.equal(doc.samples['b'], undefined);
});

test('a gate with stored cross templates only trains as one set', () => {
  const { keeper, config } = setUp();
  keeper.pools.set('a', [sample('cross', 0, 1), sample('cross', 0, 2), sample('before', 0, 9)]);
  const text = trainGateDiscriminator(keeper, 'b');
  assert.match(text, /^「拱门」判别器已训练：AUC \d\.\d\d，套数不足未做交叉验证；/);
  assert.equal(config.gates[1]?.discriminator?.positives, 2);
  assert.equal(config.gates[1]?.discriminator?.negatives, 2, 'the other gate\'s pool crossings only');
});
