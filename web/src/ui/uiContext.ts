// What the main wiring hands every panel renderer.
import type { AppController } from '../controller/appController.ts';
import type { StatusLevel } from '../common/statusLevel.ts';

export interface UiContext {
  app: AppController;
  dataDir: string;
  roiEditing: boolean;
  setRoiEditing(on: boolean): void;
  switchTab(tab: string): void;
  samplingGateId: string | null;
  setSamplingGate(id: string | null): void;
  sampleSetIndex: number;
  setSampleSetIndex(n: number): void;
  refresh(): void;
  notify(text: string, level?: StatusLevel): void;
  saveTrack(): Promise<void>;
  openSampleVideo(): Promise<void>;
  openRaceVideo(): Promise<void>;
  startRaceTest(): Promise<void>;
  stopRaceTest(): void;
  restartRaceVideo(silent?: boolean): Promise<void>;
  closeRaceVideo(): void;
  gotoHit(seconds: number): void;
  localLapCount: number;
  setLocalLapCount(n: number): number;
}

// The track's saved state as track management reports it; until that is
// wired the track counts as saved and saving goes through save-as.
export interface TrackState {
  hasUnsavedChanges(): boolean;
  trackName(): string;
  // Saves under the current name; false when it failed (the failure told).
  save(): Promise<boolean>;
  openSaveAs(name: string): void;
}

// Rounded halves upwards, 3 for anything that is not a count, held to 1..30.
export function localLapCountOf(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.floor(value + 0.5) : 0;
  return Math.min(30, Math.max(1, n === 0 ? 3 : n));
}
