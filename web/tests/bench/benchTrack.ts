// The benchmarks' track: 6 gates with 3 sample sets each (30 before, 5 cross
// and 30 after samples per set, 32-column signatures and thumbnails), kept by
// a track keeper over an in-memory store that only notes the text's length.
import { defaultAppConfig } from '../../src/common/deviceConfig.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import { newGate, SAMPLE_PHASES, type PoolSample } from '../../src/common/track.ts';
import type { TrackSummary } from '../../src/bridge/tracks.ts';
import { TrackKeeper, type KeeperOptions } from '../../src/tracks/trackKeeper.ts';
import { memoryTrackOwner } from '../unit/support/trackOwner.ts';

const THUMB = `data:image/jpeg;base64,${'A'.repeat(3000)}`;

export interface BenchTrack {
  keeper: TrackKeeper;
  // Characters of the last text written.
  written(): number;
}

export function benchTrack(options: Pick<KeeperOptions, 'yieldTask' | 'nextPaint'> = {}): BenchTrack {
  const config = defaultAppConfig();
  config.gates = Array.from({ length: 6 }, (_, i) => newGate(`g${i}`, `门${i}`, i ? 'middle' : 'start', true));
  config.trackName = 'bench';
  const host = memoryTrackOwner(config);
  let bytes = 0;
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
    log: () => {},
    ...options,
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
  return { keeper, written: () => bytes };
}
