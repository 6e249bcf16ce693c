// What the track keeper needs of the controller, over a plain configuration:
// committing snapshots the configuration with the track's region.
import { defaultAppConfig, snapshotTrack, type AppConfig, type TrackSnapshot } from '../../../src/common/deviceConfig.ts';
import type { Roi } from '../../../src/common/track.ts';
import type { TrackOwner } from '../../../src/tracks/trackKeeper.ts';

export function memoryTrackOwner(config: AppConfig = defaultAppConfig()): TrackOwner & { config: AppConfig } {
  const host = {
    config,
    active: snapshotTrack(config, null) as TrackSnapshot,
    trackRoi: null as Roi | null,
    commitTrack(): void {
      host.active = snapshotTrack(host.config, host.trackRoi);
    },
    updateConfig(mutator: (c: AppConfig) => void): void {
      mutator(host.config);
    },
    markSaved(): void {},
    resetDetectors(): void {},
    stopTests(): void {},
    saveConfigSoon(): void {},
  };
  return host;
}
