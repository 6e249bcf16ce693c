// Prints how long saving a 6-gate track with 3 sample sets per gate takes in
// the page (document, JSON text, stages), and the pools' delayed save.
import { performance } from 'node:perf_hooks';
import { defaultAppConfig } from '../../src/common/deviceConfig.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import { newGate, SAMPLE_PHASES, type PoolSample } from '../../src/common/track.ts';
import type { TrackSummary } from '../../src/bridge/tracks.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';
import { memoryTrackHost } from '../unit/support/trackHost.ts';

const THUMB = `data:image/jpeg;base64,${'A'.repeat(3000)}`;
const config = defaultAppConfig();
config.gates = Array.from({ length: 6 }, (_, i) => newGate(`g${i}`, `门${i}`, i ? 'middle' : 'start', true));
const host = memoryTrackHost(config);
let bytes = 0;
// The longest stretch between two points where the page could run.
let mark = 0;
let longest = 0;
const yieldTask = (): Promise<void> => {
  const t = performance.now();
  longest = Math.max(longest, t - mark);
  return new Promise((resolve) => setTimeout(() => {
    mark = performance.now();
    resolve();
  }, 0));
};
const keeper = new TrackKeeper(host, {
  store: {
    listTracks: async () => [],
    readTrack: async () => null,
    writeTrack: async (name, json): Promise<TrackSummary> => {
      bytes = json.length;
      return { name, path: '', savedAt: 0, gates: 6, frames: 0 };
    },
    deleteTrack: async () => false,
  },
  timers: { set: () => 0, clear: () => {} },
  yieldTask,
  log: () => {},
});
const perPhase = { before: 30, cross: 5, after: 30 };
let seed = 0;
for (const g of config.gates) {
  const pool: PoolSample[] = [];
  for (let set = 0; set < 3; set++) {
    for (const phase of SAMPLE_PHASES) {
      for (let k = 0; k < perPhase[phase]; k++) {
        seed++;
        const gray = Array.from({ length: 32 * 18 }, (_, i) => Math.sin(seed * 0.37 + i * 0.11));
        pool.push({ phase, setIndex: set, signature: normalizeSignature(32, 18, gray), thumb: THUMB, mediaTime: seed / 30, gapSeconds: 0.3 });
      }
    }
  }
  keeper.pools.set(g.id, pool);
}

const stages: number[] = [];
let last = 0;
const t0 = performance.now();
last = t0;
const result = await keeper.saveTrack('bench', () => {
  const t = performance.now();
  stages.push(t - last);
  last = t;
});
const saveMs = performance.now() - t0;
const a0 = performance.now();
mark = a0;
longest = 0;
await keeper.persistSamplePool();
const autosaveMs = performance.now() - a0;
longest = Math.max(longest, performance.now() - mark);
console.log(`track save, 6 gates x 3 sets (${(bytes / 1048576).toFixed(1)} MB): ${saveMs.toFixed(1)} ms` +
  `, longest stage ${Math.max(...stages).toFixed(1)} ms${result.error ? `, failed: ${result.error}` : ''}`);
console.log(`pool autosave: ${autosaveMs.toFixed(1)} ms in all, longest page task ${longest.toFixed(1)} ms`);
