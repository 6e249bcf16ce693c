// The page's entry: checks the document, wires the page frame and starts
// the page in a fixed order.
import { IN_DESKTOP, errorText } from './bridge/desktop.ts';
import { readDataDir } from './bridge/config.ts';
import { appVersion } from './bridge/window.ts';
import { switchTab, wireMenus, wireTabs, wireWindowControls } from './ui/chrome.ts';
import { byId } from './ui/dom.ts';
import { PAGE_IDS } from './ui/page_ids.ts';
import { setStatus } from './ui/status.ts';
import { installAccount } from './account/accountDialogs.ts';
import { installUpdateDialog } from './update/updateDialog.ts';

async function startApp(): Promise<void> {
  for (const id of PAGE_IDS) byId(id);
  wireTabs();
  wireMenus();
  installUpdateDialog();
  wireWindowControls();
  installAccount({ notify: setStatus });
  switchTab('gates');

  if (IN_DESKTOP) {
    appVersion().then(
      (version) => {
        if (version) byId('aboutVersion').textContent = `版本 ${version}`;
      },
      (error) => console.warn('[启动] 读取版本失败：', errorText(error)),
    );
  }
  const dataDir = await readDataDir();
  byId('statusRight').textContent = `数据目录：${dataDir}`;
  setStatus('就绪：连接采集卡后点「开始采集」，或打开本地视频离线验证', 'info');
}

void startApp();
