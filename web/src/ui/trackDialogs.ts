// The track dialogs of the main page, wired together: the list of saved
// tracks (with rename and delete of each), save and save-as.
import type { TrackSummary } from '../bridge/tracks.ts';
import type { TrackDialogDeps } from './trackDialogKit.ts';
import { wireTrackDeleteDialog } from './trackDeleteDialog.ts';
import { wireTrackListDialog } from './trackListDialog.ts';
import { wireTrackRenameDialog } from './trackRenameDialog.ts';
import { wireTrackSaveDialog } from './trackSaveDialog.ts';
import type { TrackState } from './uiContext.ts';

export interface TrackDialogs {
  trackState: TrackState;
  openTrackList(): void;
  refreshTrackList(): Promise<void>;
  saveCurrentTrack(): Promise<boolean>;
  openSaveAsDialog(name: string): void;
  openRenameDialog(row: TrackSummary): void;
  openDeleteDialog(row: TrackSummary): void;
  closeTrackDialogs(): void;
}

export function wireTrackDialogs(deps: TrackDialogDeps): TrackDialogs {
  const refreshList = (): void => void list.refresh();
  const rename = wireTrackRenameDialog(deps, refreshList);
  const remove = wireTrackDeleteDialog(deps, refreshList);
  const list = wireTrackListDialog(deps, { rename: (row) => rename.open(row), remove: (row) => remove.open(row) });
  const save = wireTrackSaveDialog(deps);

  const trackState: TrackState = {
    hasUnsavedChanges: () => deps.hasUnsavedChanges(),
    trackName: () => deps.keeper.trackName,
    save: () => save.saveCurrent(),
    openSaveAs: (name) => save.openSaveAs(name),
  };

  return {
    trackState,
    openTrackList: () => list.open(),
    refreshTrackList: () => list.refresh(),
    saveCurrentTrack: () => save.saveCurrent(),
    openSaveAsDialog: (name) => save.openSaveAs(name),
    openRenameDialog: (row) => rename.open(row),
    openDeleteDialog: (row) => remove.open(row),
    closeTrackDialogs: () => {
      list.close();
      save.close();
      rename.close();
      remove.close();
    },
  };
}
