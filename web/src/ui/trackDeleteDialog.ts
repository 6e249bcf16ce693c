// Deleting a saved track's file; deleting the current track's file unbinds
// the page from it and keeps the gates on screen.
import type { TrackSummary } from '../bridge/tracks.ts';
import { trackFileKey } from '../tracks/trackKeeper.ts';
import { el } from './dom.ts';
import { button, isCurrentTrack, modal, type TrackDialogDeps } from './trackDialogKit.ts';

export interface TrackDeleteDialog {
  open(row: TrackSummary): void;
  close(): void;
}

// `deleted` runs after a delete went through (the list shows it).
export function wireTrackDeleteDialog(deps: TrackDialogDeps, deleted: () => void): TrackDeleteDialog {
  const { keeper } = deps;
  let deleteRow: TrackSummary | null = null;
  const del = modal('trackDeleteModal', () => close());

  function close(): void {
    del.root.hidden = true;
    deleteRow = null;
  }

  function open(row: TrackSummary): void {
    deleteRow = row;
    const text = isCurrentTrack(keeper, row)
      ? `「${row.name}」正是当前使用的赛道。删除后当前配置会与文件解绑（界面上的门特征仍然保留），确定删除？`
      : `确定删除赛道文件「${row.name}」？删除后无法恢复。`;
    const submit = async (): Promise<void> => {
      const target = deleteRow;
      if (!target) return;
      const error = await keeper.deleteTrack(trackFileKey(target), target.name);
      if (error) {
        deps.notify(error, 'err');
        return;
      }
      close();
      deps.refresh();
      deps.notify(`已删除赛道「${target.name}」`, 'ok');
      deleted();
    };
    del.body.replaceChildren(el('p', 'dialog-text', text));
    del.actions.replaceChildren(button('取消', 'btn', close), button('删除', 'btn danger', () => void submit()));
    del.root.hidden = false;
  }

  return { open, close };
}
