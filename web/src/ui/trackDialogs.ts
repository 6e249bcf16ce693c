// The track dialogs of the main page: the list of saved tracks with load,
// rename and delete, save and save-as. Names from files go in as text only.
import { errorText } from '../bridge/desktop.ts';
import type { TrackSummary } from '../bridge/tracks.ts';
import { formatSavedAt } from '../common/format.ts';
import { templateFrameCount } from '../common/track.ts';
import { nameTakenMessage, sanitizeTrackName, trackFileKey, type TrackKeeper } from '../tracks/trackKeeper.ts';
import { byId, el, requireElement } from './dom.ts';
import { closeProgress, openProgress, setProgress } from './progress.ts';
import type { StatusLevel } from '../common/statusLevel.ts';
import type { TrackState } from './uiContext.ts';

export const RACING_LOAD = '比赛进行中不能载入赛道：请先用顶栏「停止」结束比赛';
export const RACING_SAVE = '比赛进行中不能保存赛道：请先用顶栏「停止」结束比赛';
export const BROWSER_TRACKS_LINE = '浏览器模式：赛道先存在浏览器本地存储里，桌面版才会写成独立文件';
export const NO_TRACKS_YET = '还没有保存过赛道：先调好门特征，再用「赛道 → 另存赛道」建一个。';

export interface TrackDialogDeps {
  keeper: TrackKeeper;
  dataDir: () => string;
  inDesktop: boolean;
  isRacing(): boolean;
  hasUnsavedChanges(): boolean;
  confirmDiscard(text: string, action: () => void | Promise<void>): void;
  notify(text: string, level?: StatusLevel): void;
  refresh(): void;
  clearSamplingGate(): void;
  openNewTrackPrompt(): void;
}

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

interface Modal {
  root: HTMLElement;
  body: HTMLElement;
  hint: HTMLElement;
  actions: HTMLElement;
}

function modal(id: string, onClose: () => void): Modal {
  const root = byId(id);
  requireElement('.dialog-close', root).addEventListener('click', onClose);
  root.addEventListener('click', (event) => {
    if (event.target === root) onClose();
  });
  return {
    root,
    body: requireElement('.dialog-body', root),
    hint: requireElement('.dialog-foot-hint', root),
    actions: requireElement('.dialog-actions', root),
  };
}

function button(text: string, className: string, onClick: () => void, title?: string): HTMLButtonElement {
  const b = el('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

// A name field whose Enter submits and whose error line sits under it.
function nameField(value: string, submit: () => void): { wrap: HTMLElement; input: HTMLInputElement; error: HTMLElement } {
  const wrap = el('label', 'dialog-field');
  const input = el('input');
  input.type = 'text';
  input.value = value;
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submit();
    }
  });
  const error = el('div', 'hint-line err');
  error.hidden = true;
  wrap.append(el('span', '', '赛道名'), input);
  const box = el('div');
  box.append(wrap, error);
  return { wrap: box, input, error };
}

const showError = (line: HTMLElement, text: string): void => {
  line.textContent = text;
  line.hidden = false;
};

export function wireTrackDialogs(deps: TrackDialogDeps): TrackDialogs {
  const { keeper } = deps;
  const list = modal('trackLoadModal', () => (list.root.hidden = true));
  const save = modal('trackSaveModal', () => (save.root.hidden = true));
  let renameRow: TrackSummary | null = null;
  let deleteRow: TrackSummary | null = null;
  const rename = modal('trackRenameModal', () => closeRename());
  const del = modal('trackDeleteModal', () => closeDelete());

  function closeRename(): void {
    rename.root.hidden = true;
    renameRow = null;
  }
  function closeDelete(): void {
    del.root.hidden = true;
    deleteRow = null;
  }

  // The current track's file, by the store's own name rule.
  const isCurrent = (row: TrackSummary): boolean => {
    const name = keeper.trackName.trim();
    return name !== '' && sanitizeTrackName(name) === trackFileKey(row);
  };

  function tracksFolderLine(): string {
    const dir = deps.dataDir();
    const sep = dir.includes('/') && !dir.includes('\\') ? '/' : '\\';
    return deps.inDesktop ? `赛道文件目录：${dir}${sep}tracks` : BROWSER_TRACKS_LINE;
  }

  function trackRow(row: TrackSummary): HTMLElement {
    const line = el('div', 'track-row');
    const info = el('div', 'track-row-info');
    const title = el('div', 'track-row-name', row.name);
    if (isCurrent(row)) title.append(el('span', 'track-row-current', '（当前）'));
    info.append(title, el('div', 'track-row-meta', `${row.gates} 门 · ${row.frames} 帧 · ${formatSavedAt(row.savedAt)}`));
    const actions = el('div', 'track-row-actions');
    actions.append(
      button('编辑', 'btn', () => openRenameDialog(row), '改赛道名（文件内容一起改）'),
      button('删除', 'btn danger', () => openDeleteDialog(row), '删除这个赛道文件'),
      button('载入', 'btn primary', () => loadTrackWithProgress(row), '把这个赛道载入到当前现场'),
    );
    line.append(info, actions);
    return line;
  }

  async function refreshTrackList(): Promise<void> {
    const head = el('div', 'dialog-hint', tracksFolderLine());
    const state = el('div', 'dialog-hint', '读取中…');
    const rows = el('div', 'track-list');
    list.body.replaceChildren(head, state, rows);
    let found: TrackSummary[];
    try {
      found = await keeper.listTrackFiles();
    } catch (error) {
      state.textContent = `读取赛道目录失败：${errorText(error)}`;
      return;
    }
    if (found.length === 0) {
      state.textContent = NO_TRACKS_YET;
      return;
    }
    state.textContent = `共 ${found.length} 个赛道文件`;
    rows.replaceChildren(...found.map(trackRow));
  }

  function openTrackList(): void {
    if (deps.isRacing()) {
      deps.notify(RACING_LOAD, 'warn');
      return;
    }
    list.actions.replaceChildren(button('新建赛道', 'btn', () => {
      list.root.hidden = true;
      deps.openNewTrackPrompt();
    }));
    list.root.hidden = false;
    void refreshTrackList();
  }

  function loadTrackWithProgress(row: TrackSummary): void {
    if (deps.isRacing()) {
      deps.notify(RACING_LOAD, 'warn');
      return;
    }
    deps.confirmDiscard(`载入赛道「${row.name}」会覆盖当前未保存的门结构、判定参数与采样。`, async () => {
      openProgress('正在载入赛道', '准备中…');
      let error: string | null;
      try {
        error = await keeper.loadTrack(trackFileKey(row), setProgress);
      } catch (e) {
        error = `载入赛道失败：${errorText(e)}`;
      }
      closeProgress();
      if (error) {
        deps.notify(error, 'err');
        return;
      }
      list.root.hidden = true;
      deps.clearSamplingGate();
      deps.refresh();
      const gates = keeper.gates();
      const frames = templateFrameCount(gates);
      const text = `已载入赛道「${keeper.trackName}」：${gates.length} 个门 / ${frames} 帧模板`;
      if (frames === 0) deps.notify(`${text}（这个文件里没有模板帧）`, 'warn');
      else deps.notify(text, 'ok');
    });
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

  async function saveCurrentTrack(): Promise<boolean> {
    if (deps.isRacing()) {
      deps.notify(RACING_SAVE, 'warn');
      return false;
    }
    const name = keeper.trackName.trim();
    if (!name) {
      openSaveAsDialog('');
      deps.notify('当前还没有赛道文件，先起个名字另存', 'warn');
      return false;
    }
    return saveTrackWithProgress(name);
  }

  function openSaveAsDialog(name: string): void {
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

  function openRenameDialog(row: TrackSummary): void {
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
        closeRename();
        return;
      }
      const error = await keeper.renameTrack(trackFileKey(target), to, target.name);
      if (error) {
        showError(field.error, error);
        return;
      }
      closeRename();
      deps.refresh();
      deps.notify(`已把赛道「${target.name}」改名为「${to}」`, 'ok');
      void refreshTrackList();
    };
    const field = nameField(row.name, () => void submit());
    rename.body.replaceChildren(el('p', 'dialog-text', `文件与内容里的名字会一起改，旧文件「${row.name}」改名后不再保留。`), field.wrap);
    rename.actions.replaceChildren(button('取消', 'btn', closeRename), button('改名', 'btn primary', () => void submit()));
    rename.root.hidden = false;
    field.input.focus();
    field.input.select();
  }

  function openDeleteDialog(row: TrackSummary): void {
    deleteRow = row;
    const text = isCurrent(row)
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
      closeDelete();
      deps.refresh();
      deps.notify(`已删除赛道「${target.name}」`, 'ok');
      void refreshTrackList();
    };
    del.body.replaceChildren(el('p', 'dialog-text', text));
    del.actions.replaceChildren(button('取消', 'btn', closeDelete), button('删除', 'btn danger', () => void submit()));
    del.root.hidden = false;
  }

  function closeTrackDialogs(): void {
    list.root.hidden = true;
    save.root.hidden = true;
    closeRename();
    closeDelete();
  }

  const trackState: TrackState = {
    hasUnsavedChanges: () => deps.hasUnsavedChanges(),
    trackName: () => keeper.trackName,
    save: () => saveCurrentTrack(),
    openSaveAs: (name) => openSaveAsDialog(name),
  };

  return {
    trackState, openTrackList, refreshTrackList, saveCurrentTrack, openSaveAsDialog, openRenameDialog,
    openDeleteDialog, closeTrackDialogs,
  };
}
