// The judging controller seen as the track keeper's owner; the unsaved-changes
// baseline, the tests and the device-configuration writer live above it.
import type { TrackOwner } from '../tracks/trackKeeper.ts';
import type { AppController } from './appController.ts';

export interface TrackOwnerHooks {
  markSaved(): void;
  stopTests(): void;
  saveConfigSoon(): void;
}

export function trackOwnerOf(app: AppController, hooks: TrackOwnerHooks): TrackOwner {
  return {
    get config() {
      return app.config;
    },
    get active() {
      return app.active;
    },
    set active(snapshot) {
      app.active = snapshot;
    },
    get trackRoi() {
      return app.trackRoi;
    },
    set trackRoi(roi) {
      app.trackRoi = roi;
    },
    commitTrack: () => app.commitTrack(),
    // Every track edit also asks for the device configuration to be written.
    updateConfig: (mutator) => {
      app.updateConfig(mutator);
      hooks.saveConfigSoon();
    },
    markSaved: () => hooks.markSaved(),
    resetDetectors: () => app.resetDetectors(),
    stopTests: () => hooks.stopTests(),
    saveConfigSoon: () => hooks.saveConfigSoon(),
    syncDetectors: () => app.syncDetectors(),
  };
}
