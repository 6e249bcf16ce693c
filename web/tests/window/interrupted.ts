// The whole page in the real window, its web process killed during a race
// test: the first load opens the race video in step mode and starts the race
// test, then waits to be killed; the load after it (the desktop reloads the
// page) reports what the page says and whether it judges again. Reported
// with test_report.
import { enabledButton, pause, report, statusText, waitFor } from './pageProbe.ts';
import { pageVideo } from './mediaElement.ts';
import { errorText } from '../../src/bridge/desktop.ts';
import { destroyWindow } from '../../src/bridge/window.ts';
import { ADVANCE_MODE_KEY } from '../../src/controller/appController.ts';
import '../../src/main.ts';

// Which load this is survives the web process in local storage.
const LOAD_KEY = 'quorvex.window-test.interrupted';

async function firstLoad(): Promise<void> {
  localStorage.setItem(LOAD_KEY, 'judging');
  localStorage.setItem(ADVANCE_MODE_KEY, 'step');
  await waitFor('页面就绪', 60, () => statusText().startsWith('就绪'));
  (await waitFor('打开竞速录像', 30, () => enabledButton('raceOpenBtn'))).click();
  (await waitFor('载入录像', 60, () => enabledButton('raceTestBtn'))).click();
  await waitFor('页面的视频元素', 10, () => pageVideo());
  await report({ event: 'judging' });
}

async function reloaded(): Promise<void> {
  localStorage.removeItem(LOAD_KEY);
  const notice = await waitFor('中断提示', 60, () => statusText().startsWith('判定在 ') && statusText());
  // Idle again: the race video is to be opened anew, nothing is judged.
  const button = await waitFor('测试按钮', 30, () => enabledButton('raceTestBtn') ?? enabledButton('raceOpenBtn'));
  await report({ event: 'reloaded', notice, button: button.id });
  void destroyWindow();
}

(localStorage.getItem(LOAD_KEY) === 'judging' ? reloaded() : firstLoad()).catch(async (error) => {
  await report({ event: 'failed', error: errorText(error) });
  void destroyWindow();
});
