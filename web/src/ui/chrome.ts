// The fixed controls of the page frame: menus, tabs, the About and system
// dialogs and the window buttons.
import { IN_DESKTOP, errorText } from '../bridge/desktop.ts';
import { openCliTerminal } from '../bridge/openers.ts';
import {
  closeWindow, isWindowMaximized, minimizeWindow, onWindowCloseRequested, onWindowResized, toggleMaximizeWindow,
} from '../bridge/window.ts';
import { HELP_URL, SITE_URL } from '../common/buildSettings.ts';
import type { CloseGuard } from '../controller/closeGuard.ts';
import { closeDirtyDialog } from './dirtyDialog.ts';
import { byId, requireElement } from './dom.ts';
import { openUrl } from './openUrl.ts';
import { setStatus } from './status.ts';

export type TabName = 'gates' | 'sample' | 'lanes' | 'events';

// Shows a tab; callers go through the page's one tab switch, which also
// remembers the tab, so that displays following the current tab see it.
export function showTabElements(tab: string): void {
  for (const button of byId('tabs').querySelectorAll<HTMLElement>('[data-tab]')) {
    button.classList.toggle('active', button.dataset['tab'] === tab);
  }
  for (const page of document.querySelectorAll<HTMLElement>('[data-page]')) {
    page.classList.toggle('active', page.dataset['page'] === tab);
  }
  for (const bar of document.querySelectorAll<HTMLElement>('[data-bar]')) {
    bar.hidden = bar.dataset['bar'] !== tab || bar.childElementCount === 0;
  }
}

function menuPops(): HTMLElement[] {
  return [...byId('menubar').querySelectorAll<HTMLElement>('.menu-pop')];
}

export function closeMenus(): void {
  for (const pop of menuPops()) {
    pop.hidden = true;
    pop.parentElement?.classList.remove('open');
  }
}

// A dialog that closes on its ✕, on a click on its backdrop and on the given buttons.
function wireClosableDialog(id: string, ...closers: string[]): void {
  const modal = byId(id);
  const hide = () => {
    modal.hidden = true;
  };
  requireElement('.dialog-close', modal).addEventListener('click', hide);
  for (const closer of closers) byId(closer).addEventListener('click', hide);
  modal.addEventListener('click', (event) => {
    if (event.target === modal) hide();
  });
}

const ESCAPE_CLOSES = ['aboutModal', 'trackLoadModal', 'trackSaveModal', 'trackNewModal', 'systemModal',
  'loginModal', 'accountModal'];

export function wireMenus(switchTab: (tab: string) => void): void {
  for (const button of byId('menubar').querySelectorAll<HTMLElement>('.menu-item')) {
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      const pop = button.nextElementSibling as HTMLElement | null;
      const wasOpen = pop !== null && !pop.hidden;
      closeMenus();
      if (pop && !wasOpen) {
        pop.hidden = false;
        button.parentElement?.classList.add('open');
      }
    });
  }
  document.addEventListener('click', closeMenus);

  for (const item of byId('menuSettings').parentElement!.querySelectorAll<HTMLElement>('[data-tab]')) {
    item.addEventListener('click', () => switchTab(item.dataset['tab'] ?? 'gates'));
  }
  byId('menuSystemItem').addEventListener('click', () => {
    closeMenus();
    byId('systemModal').hidden = false;
  });
  wireClosableDialog('systemModal', 'systemModalDone');

  byId('menuToolsTerminal').addEventListener('click', async () => {
    closeMenus();
    try {
      await openCliTerminal();
      setStatus('已打开命令行窗口（qx-cli.exe）', 'ok');
    } catch (error) {
      setStatus(`打开命令行窗口失败：${errorText(error)}`, 'err');
    }
  });

  byId('menuHelpDocOnline').addEventListener('click', () => {
    closeMenus();
    void openUrl(HELP_URL);
  });
  byId('menuHelpAbout').addEventListener('click', () => {
    closeMenus();
    byId('aboutModal').hidden = false;
    requireElement<HTMLElement>('#aboutModal .dialog-close').focus();
  });
  wireClosableDialog('aboutModal', 'aboutDone');
  const site = byId('aboutSite');
  site.textContent = SITE_URL;
  site.addEventListener('click', () => void openUrl(SITE_URL));

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    closeMenus();
    for (const id of ESCAPE_CLOSES) byId(id).hidden = true;
    closeDirtyDialog();
  });
}

export function wireTabs(switchTab: (tab: string) => void): void {
  for (const button of byId('tabs').querySelectorAll<HTMLElement>('[data-tab]')) {
    button.addEventListener('click', () => switchTab(button.dataset['tab'] ?? 'gates'));
  }
}

export function wireWindowControls(guard: CloseGuard): void {
  if (!IN_DESKTOP) {
    byId('winControls').hidden = true;
    return;
  }
  const max = byId('winMax');
  const refreshMax = () => {
    isWindowMaximized().then((on) => max.classList.toggle('maximized', on), () => {});
  };
  byId('winMin').addEventListener('click', () => void minimizeWindow().catch(() => {}));
  max.addEventListener('click', async () => {
    try {
      await toggleMaximizeWindow();
    } finally {
      refreshMax();
    }
  });
  byId('winClose').addEventListener('click', async () => {
    try {
      await closeWindow();
    } catch (error) {
      setStatus(`关闭窗口失败：${errorText(error)}`, 'err');
    }
  });
  refreshMax();
  onWindowResized(refreshMax).catch(() => {});
  onWindowCloseRequested((request) => guard.handleCloseRequest(request)).catch((error: unknown) => {
    console.warn('[窗口] 关闭请求监听失败：', errorText(error));
  });
}
