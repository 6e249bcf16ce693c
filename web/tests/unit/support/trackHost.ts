// A track keeper's host over a bare configuration, for tests and benchmarks:
// commits snapshot it, edits apply at once, everything else does nothing.
import { snapshotTrack, type AppConfig } from '../../../src/common/deviceConfig.ts';
import type { Roi } from '../../../src/common/track.ts';
import type { TrackHost } from '../../../src/tracks/trackKeeper.ts';

export function plainTrackHost(config: AppConfig): TrackHost {
  const host: TrackHost = {
    config,
    active: snapshotTrack(config, null),
    trackRoi: null as Roi | null,
    commitTrack: () => {
      host.active = snapshotTrack(config, host.trackRoi);
    },
    updateConfig: (mutator) => mutator(config),
    markSaved: () => {},
    resetDetectors: () => {},
    stopTests: () => {},
    saveConfigSoon: () => {},
  };
  return host;
}
