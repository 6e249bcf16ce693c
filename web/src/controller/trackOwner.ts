// The judging controller seen as the track keeper's host; the unsaved-changes
// baseline, the tests and the device-configuration writer live above it.
import type { TrackHost } from '../tracks/trackKeeper.ts';
import type { AppController } from './appController.ts';

export interface TrackHostHooks {
  markSaved(): void;
  stopTests(): void;
  saveConfigSoon(): void;
}

export function trackHostOf(app: AppController, hooks: TrackHostHooks): TrackHost {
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
