// Renaming a saved track: its file and the name inside it change together.
import type { TrackSummary } from '../bridge/tracks.ts';
import { trackFileKey } from '../tracks/trackKeeper.ts';
import { el } from './dom.ts';
import { button, modal, nameField, showError, type TrackDialogDeps } from './trackDialogKit.ts';

export interface TrackRenameDialog {
  open(row: TrackSummary): void;
  close(): void;
}

// `renamed` runs after a rename went through (the list shows it).
export function wireTrackRenameDialog(deps: TrackDialogDeps, renamed: () => void): TrackRenameDialog {
  const { keeper } = deps;
  let renameRow: TrackSummary | null = null;
  const rename = modal('trackRenameModal', () => close());

  function close(): void {
    rename.root.hidden = true;
    renameRow = null;
  }

  function open(row: TrackSummary): void {
    renameRow = row;
    const submit = async (): Promise<void> => {
      const target = renameRow;
      if (!target) return;
      const to = field.input.value.trim();
      if (!to) {
        showError(field.error, '赛道名不能为空');
        return;
      }
      if (to === target.name) {
        close();
        return;
      }
      const error = await keeper.renameTrack(trackFileKey(target), to, target.name);
      if (error) {
        showError(field.error, error);
        return;
      }
      close();
      deps.refresh();
      deps.notify(`已把赛道「${target.name}」改名为「${to}」`, 'ok');
      renamed();
    };
    const field = nameField(row.name, () => void submit());
    rename.body.replaceChildren(el('p', 'dialog-text', `文件与内容里的名字会一起改，旧文件「${row.name}」改名后不再保留。`), field.wrap);
    rename.actions.replaceChildren(button('取消', 'btn', close), button('改名', 'btn primary', () => void submit()));
    rename.root.hidden = false;
    field.input.focus();
    field.input.select();
  }

  return { open, close };
}
