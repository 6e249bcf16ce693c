// The seams of the main wiring to the page's later parts (recorder, lane
// timing and race host, track management). Each starts as doing nothing
// and is replaced by its part when that is wired.
import type { GateEvent } from '../results/gateEvents.ts';
import type { OrderReject } from '../controller/appController.ts';
import type { TimingHooks } from '../race/raceHostWiring.ts';
import type { TrackState } from './uiContext.ts';

export interface RecorderHooks {
  // Stops a running recording and waits until it is finished and stored.
  stopAndSave(): Promise<void>;
  autoStart(): void;
  autoStop(): void;
  refreshButton(): void;
}

export const recorderHooks: RecorderHooks = {
  stopAndSave: async () => {},
  autoStart: () => {},
  autoStop: () => {},
  refreshButton: () => {},
};

export const timingHooks: TimingHooks = {
  noteRejects: (_rejects: readonly OrderReject[]) => {},
  routeGatePasses: (_events: readonly GateEvent[]) => {},
  sendTimingUpdate: () => {},
  resetAll: () => {},
  forceNextMessage: () => {},
  sendNow: () => {},
  onListeningChange: () => {},
  updateOverlay: () => {},
};

// The race-host link as the recorder reads it: the link's state and the
// host's event text (empty without a link).
export const raceLinkHooks = {
  linkState: (): string => 'idle',
  recordingEventText: (): string => '',
};

export const trackState: TrackState = {
  hasUnsavedChanges: () => false,
  trackName: () => '',
  save: async () => false,
  openSaveAs: () => {},
};

// The track menu's two actions that belong to track management.
export const trackMenuHooks = {
  newTrackPrompt: (): void => {},
  openTrackList: (): void => {},
};
