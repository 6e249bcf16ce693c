// The page's main wiring in Chromium: the status line against a controlled
// clock, the keys, and the close path with a stand-in desktop interface.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Browser, Page } from 'playwright-core';
import { previewLayout } from '../../src/common/previewLayout.ts';
import { launchChromium, watchProblems } from './browser.ts';
import type { PageProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const READY = '就绪：连接采集卡后点「开始采集」，或打开本地视频离线验证';

let server: PageServer;
let browser: Browser;

before(async () => {
  server = await servePage(DIST, HOOKS);
  browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const statusOf = (page: Page) => page.evaluate(() => {
  const line = document.getElementById('statusText')!;
  return `${line.className.replace('status-text', '').trim() || 'info'}:${line.textContent}`;
});

interface OpenOptions {
  viewport?: { width: number; height: number };
  deviceScaleFactor?: number;
  // Runs before any page script: a stand-in desktop, a controlled clock.
  prepare?: (page: Page) => Promise<void>;
}

// The built page, started up and showing the ready text.
async function openReady(options: OpenOptions = {}): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.newPage({ viewport: options.viewport ?? { width: 1280, height: 720 }, deviceScaleFactor: options.deviceScaleFactor });
  const problems = watchProblems(page);
  await options.prepare?.(page);
  await page.goto(`${server.url}/`);
  await page.waitForFunction((text) => document.getElementById('statusText')?.textContent === text, READY,
    { timeout: 15000 });
  return { page, problems };
}

test('the status line: notices revert after 5 s, errors stay, a new notice restarts the wait', async () => {
  const { page, problems } = await openReady({ prepare: (p) => p.clock.install() });
  await page.clock.runFor(5100);
  assert.equal(await statusOf(page), 'info:就绪');

  await page.click('#startJudge');
  assert.equal(await statusOf(page), 'warn:还没有画面：先点「开始采集」或「打开竞速录像」，再开始判定监听');
  await page.clock.runFor(3000);
  await page.selectOption('#laneModeSelect', '1');
  assert.equal(await statusOf(page), 'ok:已切成 1 通道：整幅画面当作一路判定');
  await page.clock.runFor(3000);
  assert.equal(await statusOf(page), 'ok:已切成 1 通道：整幅画面当作一路判定');
  await page.clock.runFor(2100);
  assert.equal(await statusOf(page), 'info:就绪');

  await page.click('#menuTools');
  await page.click('#menuToolsTerminal');
  assert.equal(await statusOf(page), 'err:打开命令行窗口失败：浏览器模式没有命令行工具');
  await page.clock.runFor(60000);
  assert.equal(await statusOf(page), 'err:打开命令行窗口失败：浏览器模式没有命令行工具');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('keys and menus: a second click closes a menu, Escape closes menus and dialogs', async () => {
  const { page, problems } = await openReady();
  const openPops = () => page.evaluate(() => [...document.querySelectorAll('.menu-pop')].filter((p) => !(p as HTMLElement).hidden).length);
  await page.click('#menuTrack');
  assert.equal(await openPops(), 1);
  await page.click('#menuTrack');
  assert.equal(await openPops(), 0);
  await page.click('#menuHelp');
  await page.keyboard.press('Escape');
  assert.equal(await openPops(), 0);
  await page.evaluate(() => {
    document.getElementById('dirtyModal')!.hidden = false;
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#dirtyModal'), false);
  // The lane mode in the top bar.
  await page.selectOption('#laneModeSelect', '1');
  await page.selectOption('#laneModeSelect', '4');
  assert.equal(await statusOf(page), 'ok:已切成 4 通道：2×2 四宫格，四条通道各判一路');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the picture area is letterboxed in the stage and the lane strips follow it', async () => {
  const { page, problems } = await openReady({ viewport: { width: 1360, height: 880 }, deviceScaleFactor: 3 });
  const shown = await page.evaluate(() => {
    const stage = document.getElementById('stage')!;
    const preview = document.getElementById('preview') as HTMLCanvasElement;
    const px = (v: string) => Number(v.replace('px', ''));
    const strip = (id: string) => {
      const s = document.getElementById(id)!;
      return { left: px(s.style.left), width: px(s.style.width), top: px(s.style.top), hidden: s.hidden };
    };
    return {
      stage: [stage.clientWidth, stage.clientHeight],
      canvas: [px(preview.style.left), px(preview.style.top), px(preview.style.width), px(preview.style.height),
        preview.width, preview.height],
      top: strip('laneInfoTop'),
      bottom: strip('laneInfoBottom'),
    };
  });
  const { rect, backing } = previewLayout(shown.stage[0]!, shown.stage[1]!, 0, 0, 3);
  assert.deepEqual(shown.canvas, [rect.x, rect.y, rect.w, rect.h, backing?.width, backing?.height]);
  assert.deepEqual(shown.top, { left: rect.x, width: rect.w, top: Math.max(0, rect.y - 60), hidden: true });
  assert.deepEqual(shown.bottom, { left: rect.x, width: rect.w, top: rect.y + rect.h, hidden: true });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('capture from the fake device: start, judge, stop judging, stop capture', async () => {
  const { page, problems } = await openReady();
  await page.click('#startCamera');
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('采集已启动'), null,
    { timeout: 15000 });
  assert.equal(await statusOf(page), 'ok:采集已启动：1920×1080（四宫格 4 通道）· 点「开始」开始判定与录像');
  await page.waitForFunction(() => (document.getElementById('preview') as HTMLCanvasElement).width > 0 &&
    document.getElementById('startCamera')?.textContent === '停止采集', null, { timeout: 15000 });
  await page.click('#startJudge');
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('判定监听已开始'),
    null, { timeout: 15000 });
  assert.equal(await page.isDisabled('#startJudge'), true);
  await page.click('#stopBtn');
  assert.equal(await statusOf(page), 'warn:已停止判定监听：计时已清零，视频仍在播放，点「开始」重新开始');
  await page.click('#startCamera');
  assert.equal(await statusOf(page), 'warn:已停止采集（判定监听同步关闭）');
  assert.equal(await page.isVisible('#stageHint'), true);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// A stand-in for the desktop's page interface: answers the commands start-up
// makes, records every call, and closes like the framework does (a close
// request the page does not prevent destroys the window).
function standInDesktop(): void {
  const calls: string[] = [];
  const handlers = new Map<string, ((e: unknown) => unknown)[]>();
  const answers: Record<string, unknown> = { qx_read_config: null, qx_app_dir: '/home/racer/.local/share/Kelmora/Quorvex' };
  const requestClose = async () => {
    let prevented = false;
    for (const handler of handlers.get('window://close-requested') ?? []) {
      await handler({ preventDefault: () => { prevented = true; } });
    }
    calls.push(prevented ? 'close held' : 'close passed');
    if (!prevented) calls.push('destroy');
  };
  const w = window as unknown as Record<string, unknown>;
  w['__qxCalls'] = calls;
  w['__qxRequestClose'] = requestClose;
  w['__QUORVEX__'] = {
    invoke: async (name: string) => {
      calls.push(name);
      if (name in answers) return answers[name];
      throw `没有命令 ${name}`;
    },
    event: { listen: async () => async () => {} },
    window: {
      label: 'main',
      minimize: async () => void calls.push('minimize'),
      toggleMaximize: async () => void calls.push('toggleMaximize'),
      isMaximized: async () => false,
      close: async () => {
        calls.push('close');
        await requestClose();
      },
      destroy: async () => void calls.push('destroy'),
      onCloseRequested: async (handler: (e: unknown) => unknown) => {
        handlers.set('window://close-requested', [handler]);
        return async () => {};
      },
      onResized: async () => async () => {},
    },
    app: { getVersion: async () => '1.2.3' },
    dialog: {
      open: async () => null, message: async () => true, ask: async () => false, confirm: async () => false,
    },
  };
}

test('closing the window writes the pending configuration first, then closes for good', async () => {
  // Timers wait for the test, so the configuration write is still pending at the close.
  const { page, problems } = await openReady({
    prepare: async (p) => {
      await p.addInitScript(standInDesktop);
      await p.clock.install();
    },
  });
  assert.equal(await page.textContent('#aboutVersion'), '版本 1.2.3');
  assert.equal(await page.isVisible('#winControls'), true);
  // A lane change schedules a configuration write; the close comes before it is due.
  await page.selectOption('#laneModeSelect', '1');
  await page.evaluate(() => {
    (window as unknown as { __qxCalls: string[] }).__qxCalls.length = 0;
  });
  await page.click('#winClose');
  await page.waitForFunction(() => (window as unknown as { __qxCalls: string[] }).__qxCalls.includes('destroy'),
    null, { timeout: 5000 });
  const calls = await page.evaluate(() => (window as unknown as { __qxCalls: string[] }).__qxCalls.slice());
  // The button's own request is held for the write, the decided one passes.
  assert.deepEqual(calls.filter((c) => c.startsWith('close')), ['close', 'close held', 'close', 'close passed']);
  assert.equal(calls.filter((c) => c === 'qx_write_config').length, 1);
  assert.ok(calls.indexOf('qx_write_config') < calls.indexOf('close passed'), calls.join(', '));
  assert.equal(calls.indexOf('destroy'), calls.indexOf('close passed') + 1);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
