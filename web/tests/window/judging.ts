// The whole page in the real window judging a local video: step mode (or
// real time, as the address says) is the stored preference, the race video is opened from the gate page's button,
// the race test runs from the first frame to the time the test names, and
// the events page exports what was judged. Reported with test_report.
import { enabledButton, pause, report, statusText, waitFor } from './pageProbe.ts';
import { stepNotes } from './consoleNotes.ts';
import { pageVideo } from './mediaElement.ts';
import { errorText } from '../../src/bridge/desktop.ts';
import { destroyWindow } from '../../src/bridge/window.ts';
import { ADVANCE_MODE_KEY } from '../../src/controller/appController.ts';
import '../../src/main.ts';

const query = new URLSearchParams(location.search);
const until = Number(query.get('until'));
const advance = query.get('advance') === 'realtime' ? 'realtime' : 'step';
// The test measures the web process before the video opens, then writes
// this file (into the video cache, which the page may read).
const go = query.get('go') ?? '';

async function run(): Promise<Record<string, unknown>> {
  localStorage.setItem(ADVANCE_MODE_KEY, advance);
  await waitFor('页面就绪', 60, () => statusText().startsWith('就绪'));
  await report({ event: 'ready' });
  for (let i = 0; ; i += 1) {
    if (i >= 600) throw new Error('测试没有放行');
    if ((await fetch(`/__video/${encodeURIComponent(go)}`)).ok) break;
    await pause(100);
  }
  (await waitFor('打开竞速录像', 30, () => enabledButton('raceOpenBtn'))).click();
  const raceButton = await waitFor('载入录像', 60, () => enabledButton('raceTestBtn'));
  // Stepping ran on from the file's opening; the race test starts again from
  // the first frame once its session is ready, and says so on the status line
  // (which later notices may soon cover): only then does the position count.
  let started = false;
  const status = document.getElementById('statusText');
  const watch = new MutationObserver(() => {
    started = started || (status?.textContent ?? '').startsWith('赛道测试已开始');
  });
  if (status) watch.observe(status, { childList: true, characterData: true, subtree: true });
  raceButton.click();
  await report({ event: 'judging' });
  const video = await waitFor('页面的视频元素', 10, () => pageVideo());
  await waitFor('赛道测试开始', 60, () => started);
  watch.disconnect();
  await waitFor(`判定到指定时刻（${until} 秒）`, 200, () => video.currentTime >= until).catch((e) => {
    throw new Error(`${errorText(e)}；位置 ${video.currentTime}，暂停 ${video.paused}，就绪 ${video.readyState}，时长 ${video.duration}`);
  });
  const stepped = video.currentTime;
  (await waitFor('停止测试', 10, () => enabledButton('raceTestBtn'))).click();
  document.querySelector<HTMLElement>('#tabs [data-tab="events"]')?.click();
  // The events page may be drawn anew meanwhile: each try clicks the button on show.
  const exportButton = (): HTMLButtonElement | undefined =>
    [...document.querySelectorAll('button')].find((b) => b.textContent === '导出 JSON');
  await waitFor('导出按钮', 10, exportButton);
  let exported = '';
  for (let tries = 0; tries < 10 && !exported; tries += 1) {
    exportButton()?.click();
    exported = await waitFor('导出事件', 3, () => statusText().startsWith('已导出到 ') && statusText()).catch(() => '');
  }
  if (!exported) throw new Error(`导出事件：点了 10 次；状态栏：${statusText()}`);
  // The rest of the file is read too: a seek to its end, as a user would.
  const end = video.duration - 0.1;
  video.currentTime = end;
  await waitFor('定位到结尾', 60, () => !video.seeking && video.currentTime >= end - 0.2 && video.readyState >= 2);
  return { exported: exported.slice('已导出到 '.length), stepped, duration: video.duration, stepNotes };
}

run().then(
  (result) => report({ event: 'judged', ...result }),
  (error) => report({ event: 'failed', error: errorText(error) }),
).finally(() => void destroyWindow());
