// The whole page in the real window showing the test displays: the sample
// video is opened from the sample page, a cross mark is added (its frame
// grabbed off screen), and a single-gate test runs until its first hit; then
// every resize of the window reports the top bar's lines before the window
// test takes its screenshot.
// Reported with test_report.
import { grabNotes } from './consoleNotes.ts';
import { pause, report, statusText, waitFor } from './pageProbe.ts';
import { errorText } from '../../src/bridge/desktop.ts';
import '../../src/main.ts';

function enabled(selector: string): HTMLElement | null {
  const node = document.querySelector<HTMLButtonElement>(selector);
  return node && !node.disabled ? node : null;
}

// The seek bar dragged to a time, as the user does.
function seekTo(seconds: number): void {
  const seek = document.getElementById('seekBar') as HTMLInputElement;
  seek.value = String(seconds);
  seek.dispatchEvent(new Event('input'));
  seek.dispatchEvent(new Event('change'));
}

async function run(): Promise<Record<string, unknown>> {
  // The data folder line is written at the end of the start-up.
  await waitFor('页面就绪', 60, () => document.getElementById('statusRight')?.textContent?.startsWith('数据目录：'));
  (await waitFor('判定设置页', 10, () => enabled('#tabs [data-tab="sample"]'))).click();
  (await waitFor('打开采样视频', 30, () => enabled('#openSampleVideo'))).click();
  await waitFor('载入采样视频', 60, () => statusText().startsWith('已载入'));
  await waitFor('视频时长', 30, () => Number((document.getElementById('seekBar') as HTMLInputElement).max) > 0);
  // Mid-frame, where a paused play head mostly is.
  seekTo(2.05);
  await pause(500);
  (await waitFor('添加标记', 10, () => enabled('#samplePage button[data-action="mark"]'))).click();
  await waitFor('标记穿门帧', 30, () => statusText().includes('标记穿门帧'));
  seekTo(12.5);
  await pause(500);
  for (let i = 0; ; i += 1) {
    if (i >= 40) throw new Error(`单门测试没有开始：${statusText()}`);
    (await waitFor('单门测试', 10, () => enabled('#sampleActions button[data-action="sampleTest"]'))).click();
    if (statusText().startsWith('开始单门测试')) break;
    await pause(250);
  }
  await waitFor('第一次命中', 60, () => /已命中 1 次/.test(document.getElementById('sampleTestLive')?.textContent ?? ''));
  const marks = [...document.querySelectorAll<HTMLElement>('#seekMarks > *')].map((m) => m.className || 'hit');
  return { marks, grabNotes, ...layout() };
}

// One line each: the top bar's height and the heights of its texts.
function layout(): Record<string, number> {
  const height = (selector: string) => document.querySelector(selector)?.getBoundingClientRect().height ?? 0;
  return {
    width: window.innerWidth, height: window.innerHeight, topbar: height('#topbar'),
    brand: height('.brand-name'), label: height('.topbar-label'),
  };
}

run().then(
  async (result) => {
    await report({ event: 'shown', ...result });
    window.addEventListener('resize', () => {
      // After the layout of the new size has settled.
      setTimeout(() => void report({ event: 'resized', ...layout() }), 500);
    });
  },
  (error) => report({ event: 'failed', error: errorText(error) }),
);
