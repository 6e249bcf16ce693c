// The list of saved tracks: each with rename, delete and load, and a new
// track. Names from files go in as text only.
import { errorText } from '../bridge/desktop.ts';
import type { TrackSummary } from '../bridge/tracks.ts';
import { formatSavedAt } from '../common/format.ts';
import { templateFrameCount } from '../common/track.ts';
import { trackFileKey } from '../tracks/trackKeeper.ts';
import { el } from './dom.ts';
import { closeProgress, openProgress, setProgress } from './progress.ts';
import { button, isCurrentTrack, modal, type TrackDialogDeps } from './trackDialogKit.ts';

export const RACING_LOAD = '比赛进行中不能载入赛道：请先用顶栏「停止」结束比赛';
export const BROWSER_TRACKS_LINE = '浏览器模式：赛道先存在浏览器本地存储里，桌面版才会写成独立文件';
export const NO_TRACKS_YET = '还没有保存过赛道：先调好门特征，再用「赛道 → 另存赛道」建一个。';

export interface TrackListDialog {
  open(): void;
  refresh(): Promise<void>;
  close(): void;
}

export interface TrackRowActions {
  rename(row: TrackSummary): void;
  remove(row: TrackSummary): void;
}

export function wireTrackListDialog(deps: TrackDialogDeps, rowActions: TrackRowActions): TrackListDialog {
  const { keeper } = deps;
  const list = modal('trackLoadModal', () => close());

  function close(): void {
    list.root.hidden = true;
  }

  function tracksFolderLine(): string {
    const dir = deps.dataDir();
    const sep = dir.includes('/') && !dir.includes('\\') ? '/' : '\\';
    return deps.inDesktop ? `赛道文件目录：${dir}${sep}tracks` : BROWSER_TRACKS_LINE;
  }

  function trackRow(row: TrackSummary): HTMLElement {
    const line = el('div', 'track-row');
    const info = el('div', 'track-row-info');
    const title = el('div', 'track-row-name', row.name);
    if (isCurrentTrack(keeper, row)) title.append(el('span', 'track-row-current', '（当前）'));
    info.append(title, el('div', 'track-row-meta', `${row.gates} 门 · ${row.frames} 帧 · ${formatSavedAt(row.savedAt)}`));
    const actions = el('div', 'track-row-actions');
    actions.append(
      button('编辑', 'btn', () => rowActions.rename(row), '改赛道名（文件内容一起改）'),
      button('删除', 'btn danger', () => rowActions.remove(row), '删除这个赛道文件'),
      button('载入', 'btn primary', () => loadTrackWithProgress(row), '把这个赛道载入到当前现场'),
    );
    line.append(info, actions);
    return line;
  }

  async function refresh(): Promise<void> {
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

  function open(): void {
    if (deps.isRacing()) {
      deps.notify(RACING_LOAD, 'warn');
      return;
    }
    list.actions.replaceChildren(button('新建赛道', 'btn', () => {
      list.root.hidden = true;
      deps.openNewTrackPrompt();
    }));
    list.root.hidden = false;
    void refresh();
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

  return { open, refresh, close };
}
