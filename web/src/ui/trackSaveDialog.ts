// Saving the track: under its current name, or under a new one through the
// save-as dialog, which asks once more before it overwrites another track.
import { errorText } from '../bridge/desktop.ts';
import type { TrackSummary } from '../bridge/tracks.ts';
import { nameTakenMessage, sanitizeTrackName, trackFileKey } from '../tracks/trackKeeper.ts';
import { closeProgress, openProgress, setProgress } from './progress.ts';
import { button, modal, nameField, showError, type TrackDialogDeps } from './trackDialogKit.ts';

export const RACING_SAVE = '比赛进行中不能保存赛道：请先用顶栏「停止」结束比赛';

export interface TrackSaveDialog {
  saveCurrent(): Promise<boolean>;
  openSaveAs(name: string): void;
  close(): void;
}

export function wireTrackSaveDialog(deps: TrackDialogDeps): TrackSaveDialog {
  const { keeper } = deps;
  const save = modal('trackSaveModal', () => close());

  function close(): void {
    save.root.hidden = true;
  }

  async function saveTrackWithProgress(name: string): Promise<boolean> {
    openProgress('正在保存赛道', '准备中…');
    try {
      const { error, info } = await keeper.saveTrack(name, setProgress);
      if (error || !info) {
        deps.notify(error ?? '保存赛道失败', 'err');
        return false;
      }
      deps.notify(`已保存赛道「${info.name}」：${info.gates} 个门 / ${info.frames} 帧模板`, 'ok');
      return true;
    } catch (e) {
      deps.notify(`保存赛道失败：${errorText(e)}`, 'err');
      return false;
    } finally {
      closeProgress();
    }
  }

  async function saveCurrent(): Promise<boolean> {
    if (deps.isRacing()) {
      deps.notify(RACING_SAVE, 'warn');
      return false;
    }
    const name = keeper.trackName.trim();
    if (!name) {
      openSaveAs('');
      deps.notify('当前还没有赛道文件，先起个名字另存', 'warn');
      return false;
    }
    return saveTrackWithProgress(name);
  }

  function openSaveAs(name: string): void {
    // Saving onto another track's file is asked once more: the field shows
    // whose file it is, and a second press of the same name overwrites it.
    let confirmed = '';
    const submit = async (): Promise<void> => {
      const target = field.input.value.trim();
      if (!target) {
        deps.notify('请先填写赛道名', 'warn');
        return;
      }
      if (confirmed !== target) {
        let rows: TrackSummary[] = [];
        try {
          rows = await keeper.listTrackFiles();
        } catch {
          rows = [];
        }
        const current = sanitizeTrackName(keeper.trackName);
        const other = rows.find((r) => trackFileKey(r) === sanitizeTrackName(target) && trackFileKey(r) !== current);
        if (other) {
          confirmed = target;
          showError(field.error, nameTakenMessage(other.name));
          return;
        }
      }
      if (await saveTrackWithProgress(target)) {
        save.root.hidden = true;
        deps.refresh();
      }
    };
    const field = nameField(name, () => void submit());
    field.input.addEventListener('input', () => {
      field.error.hidden = true;
      confirmed = '';
    });
    save.body.replaceChildren(field.wrap);
    save.actions.replaceChildren(
      button('取消', 'btn', () => (save.root.hidden = true)),
      button('保存', 'btn primary', () => void submit()),
    );
    save.root.hidden = false;
    field.input.focus();
    field.input.select();
  }

  return { saveCurrent, openSaveAs, close };
}
