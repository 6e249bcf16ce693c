// Track keeping wired into the page: the keeper on the judging controller's
// tracks, the track dialogs and the new-track prompt the track menu opens,
// the unsaved-changes baseline, and the start-up load of the last track.
import type { AppController } from '../controller/appController.ts';
import { templateFrameCount } from '../common/track.ts';
import { templateSource } from '../common/pool.ts';
import { SampleCapture } from '../controller/sampling.ts';
import { trackOwnerOf } from '../controller/trackOwner.ts';
import { TrackKeeper } from '../tracks/trackKeeper.ts';
import { trackFingerprint } from '../tracks/trackFingerprint.ts';
import { byId, requireElement } from './dom.ts';
import { nextPaint } from './nextPaint.ts';
import type { StatusLevel } from '../common/statusLevel.ts';
import { wireTrackDialogs, type TrackDialogs } from './trackDialogs.ts';

export const RACING_NEW = '比赛进行中不能新建赛道：请先用顶栏「停止」结束比赛';
export const NEW_TRACK_DONE = '已新建赛道：门结构与判定参数回到默认，采样后记得「赛道 → 另存赛道」';

export interface TrackSetupDeps {
  app: AppController;
  inDesktop: boolean;
  dataDir(): string;
  saveConfigSoon(): void;
  confirmDiscard(text: string, action: () => void | Promise<void>): void;
  notify(text: string, level?: StatusLevel): void;
  refresh(): void;
  clearSamplingGate(): void;
  // Ends a running sample or track test; a load or new track must not judge
  // on with the old templates.
  stopTests(): void;
}

export interface TrackSetup {
  keeper: TrackKeeper;
  // Learning sets and adding cross marks from the sample video.
  sampling: SampleCapture;
  dialogs: TrackDialogs;
  hasUnsavedChanges(): boolean;
  // The track menu's "new": asks before the current track is cleared.
  newTrackPrompt(): void;
  // The raw device document: set-ups of the older whole configuration are
  // taken from it before the last track is loaded.
  startUp(rawDevice: unknown): Promise<void>;
}

export function installTrackKeeping(deps: TrackSetupDeps): TrackSetup {
  const { app } = deps;
  let saved = '';
  const fingerprint = (): string => trackFingerprint(app.config, app.trackRoi, keeper.pools, keeper.marks);
  const owner = trackOwnerOf(app, {
    markSaved: () => {
      saved = fingerprint();
    },
    stopTests: () => deps.stopTests(),
    saveConfigSoon: () => deps.saveConfigSoon(),
  });
  // The stages of a save or load wait for a paint, so the progress dialog moves.
  const keeper = new TrackKeeper(owner, { nextPaint });
  // A race test judges the pools, as the sample and track tests do.
  app.templatesOf = (gate) => templateSource(keeper.pools.get(gate.id) ?? [], gate.signatures).templates;
  const hasUnsavedChanges = (): boolean => fingerprint() !== saved;

  const newModal = byId('trackNewModal');
  const hideNew = (): void => {
    newModal.hidden = true;
  };
  function createNewTrack(): void {
    keeper.newTrack();
    hideNew();
    byId('trackLoadModal').hidden = true;
    deps.clearSamplingGate();
    deps.refresh();
    deps.notify(NEW_TRACK_DONE, 'ok');
  }
  function newTrackPrompt(): void {
    if (app.isRacing) {
      deps.notify(RACING_NEW, 'warn');
      return;
    }
    const gates = app.config.gates;
    const frames = templateFrameCount(gates);
    const name = keeper.trackName.trim();
    if (!name && frames === 0) {
      createNewTrack();
      return;
    }
    let text = name
      ? `当前赛道「${name}」的门特征与判定参数将被清空（已保存的文件不动），确定新建一个空赛道？`
      : `当前 ${gates.length} 个门的 ${frames} 帧模板将被清空，确定新建一个空赛道？`;
    if (hasUnsavedChanges()) text += '当前还有未保存的改动，新建后会一起丢弃。';
    requireElement('.dialog-text', newModal).textContent = text;
    newModal.hidden = false;
  }
  byId('trackNewOk').addEventListener('click', createNewTrack);
  byId('trackNewCancel').addEventListener('click', hideNew);
  requireElement('.dialog-close', newModal).addEventListener('click', hideNew);
  newModal.addEventListener('click', (event) => {
    if (event.target === newModal) hideNew();
  });

  const dialogs = wireTrackDialogs({
    keeper,
    dataDir: deps.dataDir,
    inDesktop: deps.inDesktop,
    isRacing: () => app.isRacing,
    hasUnsavedChanges,
    confirmDiscard: deps.confirmDiscard,
    notify: deps.notify,
    refresh: deps.refresh,
    clearSamplingGate: deps.clearSamplingGate,
    openNewTrackPrompt: newTrackPrompt,
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') dialogs.closeTrackDialogs();
  });

  async function startUp(rawDevice: unknown): Promise<void> {
    const profiles = rawDevice !== null && typeof rawDevice === 'object' ? (rawDevice as Record<string, unknown>)['profiles'] : null;
    if (Array.isArray(profiles) && profiles.length) app.config.profiles = profiles.slice();
    app.commitTrack();
    void keeper.migrateProfiles();
    const name = app.config.trackName.trim();
    if (name) {
      const error = await keeper.loadTrack(name);
      if (error) {
        console.warn(`[赛道] 自动载入「${name}」失败，按空赛道启动：${error}`);
        app.config.trackName = '';
        deps.saveConfigSoon();
      }
    }
    owner.markSaved();
  }

  return { keeper, sampling: new SampleCapture(app, keeper), dialogs, hasUnsavedChanges, newTrackPrompt, startUp };
}
