// The built page in Chromium over a loopback server, as browser mode runs it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Browser, Page } from 'playwright-core';
import { PAGE_IDS } from '../../src/ui/pageIds.ts';
import { PANEL_ID } from '../../src/panels/panelKit.ts';
import { launchChromium, watchProblems } from './browser.ts';
import type { PageProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';

let server: PageServer;
let browser: Browser;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  server = await servePage(DIST, HOOKS);
  // A fake capture device, so start-up finds a camera as on a race-day machine.
  browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(width = 1360, height = 880): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.newPage({ viewport: { width, height } });
  const problems = watchProblems(page);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent !== '', null, { timeout: 15000 });
  return { page, problems };
}

async function withHooks(page: Page): Promise<void> {
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction(() => '__qxTest' in window, null, { timeout: 15000 });
}

test('every fixed element is in the document exactly once', async () => {
  const { page } = await openPage();
  const counts = await page.evaluate((ids) => ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]), [...PAGE_IDS]);
  assert.deepEqual(counts.filter(([, n]) => n !== 1), []);
  const all = await page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
  assert.deepEqual(all.filter((id) => !(PAGE_IDS as readonly string[]).includes(id) && !PANEL_ID.test(id)), []);
  await page.close();
});

test('the page starts in browser mode without an error', async () => {
  const { page, problems } = await openPage();
  const shown = await page.evaluate(() => ({
    status: document.getElementById('statusText')?.textContent,
    right: document.getElementById('statusRight')?.textContent,
    windowButtons: (document.getElementById('winControls') as HTMLElement).hidden,
    title: document.title,
    activeTab: document.querySelector('#tabs .active')?.getAttribute('data-tab'),
    font: getComputedStyle(document.body).fontFamily,
  }));
  assert.deepEqual(shown, {
    status: '就绪：连接采集卡后点「开始采集」，或打开本地视频离线验证',
    right: '数据目录：浏览器模式（无数据目录）',
    windowButtons: true,
    title: 'Lapforge · Quorvex',
    activeTab: 'gates',
    font: '"Segoe UI", "Microsoft YaHei UI", system-ui, "Noto Sans CJK SC", sans-serif',
  });
  // The menus and the About dialog answer clicks.
  await page.click('#menuHelp');
  await page.click('#menuHelpAbout');
  assert.equal(await page.isVisible('#aboutModal'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#aboutModal'), false);
  await page.click('#tabs [data-tab="events"]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.tab-page.active')].map((e) => e.id)), ['eventPage']);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('at the minimum window size the side panel keeps its width and a long status shortens', async () => {
  const { page, problems } = await openPage(1100, 720);
  await withHooks(page);
  const seen = await page.evaluate(() => {
    const state = () => document.getElementById('judgeState')!.getBoundingClientRect().left;
    const before = state();
    (window as any).__qxTest.setStatus('很长的状态'.repeat(60), 'err');
    const text = document.getElementById('statusText')!;
    return {
      panel: document.querySelector('.panel')!.getBoundingClientRect().width,
      stateMoved: state() !== before,
      clipped: text.scrollWidth > text.clientWidth,
    };
  });
  assert.deepEqual(seen, { panel: 402, stateMoved: false, clipped: true });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('labels that look like markup are shown as text', async () => {
  const { page, problems } = await openPage();
  await withHooks(page);
  const label = '<img src=x onerror="window.__pwned=1">门 1';
  const seen = await page.evaluate(async (text) => {
    const hooks = (window as any).__qxTest;
    hooks.setStatus(text, 'warn');
    const icon = hooks.helpIcon(text);
    document.getElementById('gatePage')!.append(hooks.section(text, icon), hooks.thumbnail(null, text));
    icon.dispatchEvent(new PointerEvent('pointerenter'));
    await new Promise((r) => setTimeout(r, 50));
    return {
      status: document.getElementById('statusText')!.textContent,
      heading: document.querySelector('#gatePage .section-head')!.textContent,
      tip: document.querySelector('.help-tip')!.textContent,
      images: document.querySelectorAll('body img:not(.brand-logo)').length,
      pwned: (window as any).__pwned ?? null,
    };
  }, label);
  assert.deepEqual(seen, { status: label, heading: label, tip: label, images: 0, pwned: null });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the progress dialog never goes back and shows above other dialogs', async () => {
  const { page, problems } = await openPage();
  await withHooks(page);
  const states = await page.evaluate(() => {
    const hooks = (window as any).__qxTest;
    const read = () => ({
      label: document.querySelector('#trackProgressModal .progress-text')!.textContent,
      width: (document.querySelector('#trackProgressModal .progress-fill') as HTMLElement).style.width,
      stage: document.querySelector('#trackProgressModal .progress-stage')!.textContent,
      open: !(document.getElementById('trackProgressModal') as HTMLElement).hidden,
    });
    const seen = [];
    document.getElementById('aboutModal')!.hidden = false;
    hooks.openProgress('正在载入赛道');
    seen.push(read());
    const box = document.querySelector('#trackProgressModal .dialog')!.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    hooks.setProgress(60, '读取样本');
    hooks.setProgress(40);
    seen.push(read());
    hooks.setProgress(130, '完成');
    seen.push(read());
    hooks.closeProgress();
    seen.push(read());
    return { seen, onTop: top?.closest('.modal')?.id, title: document.querySelector('#trackProgressModal .dialog-title')!.textContent };
  });
  assert.equal(states.onTop, 'trackProgressModal');
  assert.equal(states.title, '正在载入赛道');
  assert.deepEqual(states.seen, [
    { label: '0%', width: '0%', stage: '准备中…', open: true },
    { label: '60%', width: '60%', stage: '读取样本', open: true },
    { label: '100%', width: '100%', stage: '完成', open: true },
    { label: '0%', width: '0%', stage: '完成', open: false },
  ]);
  // Escape leaves it alone.
  await page.evaluate(() => (window as any).__qxTest.openProgress('正在保存赛道'));
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#trackProgressModal'), true);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('nextPaint resolves when animation frames never come', async () => {
  const { page } = await openPage();
  await withHooks(page);
  const outcome = await page.evaluate(() => {
    window.requestAnimationFrame = () => 0;
    const stuck = new Promise((resolve) => setTimeout(() => resolve('stuck'), 2000));
    return Promise.race([(window as any).__qxTest.nextPaint().then(() => 'painted'), stuck]);
  });
  assert.equal(outcome, 'painted');
  await page.close();
});

test('a dialog taller than the window scrolls its body and keeps head and foot', async () => {
  const { page, problems } = await openPage(1100, 720);
  await withHooks(page);
  const seen = await page.evaluate(() => {
    const modal = document.getElementById('systemModal')!;
    const body = modal.querySelector('.dialog-body')!;
    for (let i = 0; i < 80; i++) body.append((window as any).__qxTest.section(`录像目录 ${i}`));
    modal.hidden = false;
    const box = modal.querySelector('.dialog')!.getBoundingClientRect();
    const foot = modal.querySelector('.dialog-foot')!.getBoundingClientRect();
    const head = modal.querySelector('.dialog-head')!.getBoundingClientRect();
    return {
      fits: box.height <= 0.84 * window.innerHeight + 1,
      scrolls: body.scrollHeight > body.clientHeight,
      headShown: head.top >= box.top && head.height > 0,
      footShown: foot.bottom <= box.bottom + 1 && foot.height > 0,
    };
  });
  assert.deepEqual(seen, { fits: true, scrolls: true, headShown: true, footShown: true });
  assert.deepEqual(problems.errors, []);
  await page.close();
});
