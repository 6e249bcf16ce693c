// The update dialog: runs the desktop's update check and, when the user
// accepts, its installation, showing progress and failures. A silent check
// at start-up opens the dialog only when an update exists.
import { IN_DESKTOP, errorText } from '../bridge/desktop.ts';
import { checkUpdate, installUpdate } from '../bridge/network.ts';
import type { UpdateInfo } from '../bridge/network.ts';
import { localStore } from '../bridge/storage.ts';
import { listenDesktopEvent } from '../bridge/window.ts';
import { requireElement } from '../ui/dom.ts';

export const UPDATE_ENDPOINT_KEY = 'quorvex.update-endpoint';
const STARTUP_CHECK_MS = 3000;
const DOWNLOADING = '正在下载安装包，请勿关闭程序…';

function look<T extends HTMLElement = HTMLElement>(id: string): T {
  return requireElement<T>(`#${id}`);
}

interface Elements {
  modal: HTMLElement;
  title: HTMLElement;
  hint: HTMLElement;
  versionRow: HTMLElement;
  current: HTMLElement;
  latest: HTMLElement;
  notes: HTMLElement;
  progress: HTMLElement;
  progressFill: HTMLElement;
  progressText: HTMLElement;
  footHint: HTMLElement;
  later: HTMLButtonElement;
  install: HTMLButtonElement;
  close: HTMLButtonElement;
}

let elements: Elements | null = null;
let pending: UpdateInfo | null = null;
let installing = false;

function ui(): Elements {
  elements ??= {
    modal: look('updateModal'),
    title: look('updateTitle'),
    hint: look('updateHint'),
    versionRow: look('updateVersionRow'),
    current: look('updateCurrent'),
    latest: look('updateLatest'),
    notes: look('updateNotes'),
    progress: look('updateProgress'),
    progressFill: look('updateProgressFill'),
    progressText: look('updateProgressText'),
    footHint: look('updateFootHint'),
    later: look<HTMLButtonElement>('updateLater'),
    install: look<HTMLButtonElement>('updateInstall'),
    close: look<HTMLButtonElement>('updateClose'),
  };
  return elements;
}

function endpointOverride(): string | undefined {
  try {
    const value = localStore().getItem(UPDATE_ENDPOINT_KEY)?.trim();
    return value ? value : undefined;
  } catch {
    return undefined;
  }
}

export function showProgress(percent: number): void {
  const e = ui();
  const rounded = Number.isFinite(percent) ? Math.floor(percent + 0.5) : 0;
  const shown = Math.min(100, Math.max(0, rounded));
  e.progressFill.style.width = `${shown}%`;
  e.progressText.textContent = `${shown}%`;
}

function reset(hint: string): void {
  const e = ui();
  e.title.textContent = '检查更新';
  e.hint.textContent = hint;
  e.versionRow.hidden = true;
  e.notes.hidden = true;
  e.progress.hidden = true;
  e.footHint.textContent = '';
  e.later.hidden = false;
  e.later.disabled = false;
  e.install.hidden = false;
  e.install.disabled = true;
  e.close.hidden = false;
  pending = null;
  showProgress(0);
}

function showVersions(current: string, latest: string): void {
  const e = ui();
  e.current.textContent = current.trim() || '未知';
  e.latest.textContent = latest.trim() || '未知';
  e.versionRow.hidden = false;
}

export async function checkForUpdates(silent = false): Promise<void> {
  if (installing) return;
  const e = ui();
  if (!silent) {
    reset('正在检查更新…');
    e.modal.hidden = false;
  }
  let answer;
  try {
    answer = await checkUpdate(endpointOverride());
  } catch (error) {
    const text = errorText(error);
    console.warn('[更新] 检查更新失败:', text);
    if (!silent) {
      e.hint.textContent = `检查更新失败：${text}`;
      e.install.hidden = true;
      // In browser mode the failure is the missing desktop, not the network.
      e.footHint.textContent = IN_DESKTOP ? '请检查网络连接后重试，或稍后手动下载安装包' : '';
    }
    return;
  }
  const update = answer.update;
  if (!update) {
    if (silent) return;
    e.title.textContent = '检查更新';
    e.hint.textContent = '当前已是最新版本。';
    showVersions(answer.currentVersion ?? '', answer.latestVersion ?? '');
    e.install.hidden = true;
    e.notes.hidden = true;
    e.progress.hidden = true;
    return;
  }
  pending = update;
  e.title.textContent = '发现新版本';
  e.hint.textContent = '更新只替换程序文件，本机的赛道、标定与录制都保留。';
  showVersions(update.currentVersion ?? '', update.version ?? '');
  const notes = (update.notes ?? '').trim();
  e.notes.textContent = notes;
  e.notes.hidden = notes === '';
  e.install.disabled = false;
  e.modal.hidden = false;
}

export async function installPendingUpdate(): Promise<void> {
  const update = pending;
  if (!update || installing) return;
  const e = ui();
  installing = true;
  e.install.disabled = true;
  e.later.disabled = true;
  e.close.hidden = true;
  e.progress.hidden = false;
  showProgress(0);
  e.hint.textContent = DOWNLOADING;
  e.footHint.textContent = '';
  try {
    await installUpdate(update.version, update.url, update.sha256);
    e.hint.textContent = '安装程序已启动，正在退出…';
  } catch (error) {
    const text = errorText(error);
    console.warn('[更新] 安装失败:', text);
    installing = false;
    e.install.disabled = false;
    e.later.disabled = false;
    e.close.hidden = false;
    e.hint.textContent = `更新失败：${text}`;
    e.footHint.textContent = '可稍后重试，或联系管理员获取完整安装包';
  }
}

// False while an installation runs: the dialog stays and says why.
export function closeUpdateDialog(): boolean {
  const e = ui();
  if (installing) {
    e.hint.textContent = DOWNLOADING;
    return false;
  }
  e.modal.hidden = true;
  return true;
}

export function wireUpdateDialog(): void {
  const e = ui();
  e.install.addEventListener('click', () => void installPendingUpdate());
  e.later.addEventListener('click', () => closeUpdateDialog());
  e.close.addEventListener('click', () => closeUpdateDialog());
  e.modal.addEventListener('click', (event) => {
    if (event.target === e.modal) closeUpdateDialog();
  });
  if (IN_DESKTOP) {
    listenDesktopEvent<number>('update://progress', (event) => showProgress(Number(event.payload))).catch((error) =>
      console.warn('[更新] 监听下载进度失败:', errorText(error)),
    );
  }
}

// The page's hook: the dialog, the two "检查更新…" buttons, Escape, and the
// silent check a little after start.
export function installUpdateDialog(): void {
  ui();
  wireUpdateDialog();
  look('menuHelpUpdate').addEventListener('click', () => void checkForUpdates(false));
  look('aboutUpdate').addEventListener('click', () => {
    look('aboutModal').hidden = true;
    void checkForUpdates(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeUpdateDialog();
  });
  setTimeout(() => void checkForUpdates(true), STARTUP_CHECK_MS);
}
