// The update dialog in Chromium with a stand-in desktop bridge: the test
// answers the update check and the installation and sends progress events.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import type { PageProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const WAIT = { timeout: 15000 };

let server: PageServer;
let browser: Browser;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  server = await servePage(DIST, HOOKS);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

type Answer = { ok: unknown } | { err: string } | null;

interface Stub {
  calls: [string, unknown][];
  nextCheck: Answer;
  finishInstall: ((error?: string) => void) | null;
  listeners: Record<string, (event: { payload: unknown }) => void>;
}

// Installed before any page script: the desktop's page object. The check
// answers once what the test put in nextCheck; unanswered checks wait.
function installStub(firstCheck: Answer): void {
  const stub: Stub = { calls: [], nextCheck: firstCheck, finishInstall: null, listeners: {} };
  const done = () => Promise.resolve(async () => {});
  const defaults: Record<string, unknown> = {
    qx_app_dir: '/tmp/qx-update-test',
    qx_client_identity: { clientId: 'c0ffee00-0000-4000-8000-000000000001', deviceName: 'bench', deviceType: 'Quorvex' },
    qx_list_tracks: [],
  };
  (window as unknown as { __qxStub: Stub }).__qxStub = stub;
  (window as unknown as { __QUORVEX__: unknown }).__QUORVEX__ = {
    invoke(name: string, args?: unknown) {
      stub.calls.push([name, args ?? null]);
      if (name === 'check_update') {
        const answer = stub.nextCheck;
        stub.nextCheck = null;
        if (!answer) return new Promise(() => {});
        return 'err' in answer ? Promise.reject(answer.err) : Promise.resolve(answer.ok);
      }
      if (name === 'install_update') {
        return new Promise((resolve, reject) => {
          stub.finishInstall = (error) => (error === undefined ? resolve(null) : reject(error));
        });
      }
      return Promise.resolve(defaults[name] ?? null);
    },
    event: {
      listen(name: string, handler: (event: { payload: unknown }) => void) {
        stub.listeners[name] = handler;
        return done();
      },
    },
    window: {
      label: 'main',
      minimize: () => Promise.resolve(),
      toggleMaximize: () => Promise.resolve(),
      close: () => Promise.resolve(),
      destroy: () => Promise.resolve(),
      isMaximized: () => Promise.resolve(false),
      onCloseRequested: done,
      onResized: done,
    },
    app: { getVersion: () => Promise.resolve('0.11.25') },
    dialog: {
      open: () => Promise.resolve(null),
      message: () => Promise.resolve(true),
      ask: () => Promise.resolve(false),
      confirm: () => Promise.resolve(false),
    },
  };
}

async function open(firstCheck: Answer = null): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
  const problems = watchProblems(page);
  await page.addInitScript(installStub, firstCheck);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent !== '', null, WAIT);
  return { page, problems };
}

// Answers the next check and clicks in one turn of the page, so the silent
// start-up check can never take the answer meant for this click.
function checkWith(page: Page, answer: Answer, button: string): Promise<void> {
  return page.evaluate(([a, id]) => {
    (window as unknown as { __qxStub: Stub }).__qxStub.nextCheck = a as Answer;
    document.getElementById(id as string)!.click();
  }, [answer, button] as const);
}

function dialog(page: Page) {
  return page.evaluate(() => {
    const $ = (id: string) => document.getElementById(id) as HTMLElement;
    return {
      open: !$('updateModal').hidden,
      title: $('updateTitle').textContent,
      hint: $('updateHint').textContent,
      versions: $('updateVersionRow').hidden ? null : [$('updateCurrent').textContent, $('updateLatest').textContent],
      notes: $('updateNotes').hidden ? null : $('updateNotes').textContent,
      progress: $('updateProgress').hidden ? null : [$('updateProgressFill').style.width, $('updateProgressText').textContent],
      foot: $('updateFootHint').textContent,
      install: $('updateInstall').hidden ? 'hidden' : ($('updateInstall') as HTMLButtonElement).disabled ? 'off' : 'on',
      later: ($('updateLater') as HTMLButtonElement).disabled ? 'off' : 'on',
      close: !$('updateClose').hidden,
    };
  });
}

const calls = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __qxStub: Stub }).__qxStub.calls.filter(([c]) => c === n).map(([, a]) => a), name);
const hintIs = (page: Page, text: string) =>
  page.waitForFunction((t) => document.getElementById('updateHint')?.textContent === t, text, WAIT);

const UPDATE = {
  version: '0.12.0',
  url: 'https://updates.kelmora.invalid/download/quorvex/Quorvex_0.12.0.exe',
  sha256: 'ab'.repeat(32),
  notes: '  修复若干问题\n<b>更快</b>  ',
  publishedAt: '2026-12-01',
  currentVersion: '',
};

test('a visible check: up to date, then a failed check, with the stored endpoint passed trimmed', async () => {
  const { page, problems } = await open();
  await page.evaluate(() => localStorage.setItem('quorvex.update-endpoint', '  https://127.0.0.1:8443/m.json '));
  await checkWith(page, { ok: { currentVersion: '0.11.25', latestVersion: 'v0.11.25', update: null } }, 'menuHelpUpdate');
  await hintIs(page, '当前已是最新版本。');
  assert.deepEqual(await dialog(page), {
    open: true, title: '检查更新', hint: '当前已是最新版本。', versions: ['0.11.25', 'v0.11.25'], notes: null,
    progress: null, foot: '', install: 'hidden', later: 'on', close: true,
  });
  assert.deepEqual(await calls(page, 'check_update'), [{ endpoint: 'https://127.0.0.1:8443/m.json' }]);

  await checkWith(page, { err: '连接更新服务器失败：refused' }, 'menuHelpUpdate');
  await hintIs(page, '检查更新失败：连接更新服务器失败：refused');
  const failed = await dialog(page);
  assert.equal(failed.install, 'hidden');
  assert.equal(failed.foot, '请检查网络连接后重试，或稍后手动下载安装包');
  await page.click('#updateClose');
  assert.equal((await dialog(page)).open, false);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('an offered update: progress moves the bar, closing is refused while it downloads, a failed install can be retried', async () => {
  const { page, problems } = await open();
  await page.evaluate(() => document.getElementById('menuHelpAbout')!.click());
  await checkWith(page, { ok: { currentVersion: '', latestVersion: '0.12.0', update: UPDATE } }, 'aboutUpdate');
  await page.waitForFunction(() => document.getElementById('updateTitle')?.textContent === '发现新版本', null, WAIT);
  assert.equal(await page.evaluate(() => (document.getElementById('aboutModal') as HTMLElement).hidden), true);
  assert.deepEqual(await dialog(page), {
    open: true, title: '发现新版本', hint: '更新只替换程序文件，本机的赛道、标定与录制都保留。', versions: ['未知', '0.12.0'],
    notes: '修复若干问题\n<b>更快</b>', progress: null, foot: '', install: 'on', later: 'on', close: true,
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#updateNotes b').length), 0);

  await page.click('#updateInstall');
  await hintIs(page, '正在下载安装包，请勿关闭程序…');
  assert.deepEqual(await calls(page, 'install_update'), [{ version: '0.12.0', url: UPDATE.url, sha256: UPDATE.sha256 }]);
  const progress = (p: number) => page.evaluate((v) => {
    (window as unknown as { __qxStub: Stub }).__qxStub.listeners['update://progress']!({ payload: v });
  }, p);
  const bar: unknown[] = [];
  for (const p of [0, 37.6, 140]) {
    await progress(p);
    bar.push((await dialog(page)).progress);
  }
  assert.deepEqual(bar, [['0%', '0%'], ['38%', '38%'], ['100%', '100%']]);
  const downloading = await dialog(page);
  assert.deepEqual([downloading.install, downloading.later, downloading.close], ['off', 'off', false]);

  await page.evaluate(() => {
    document.getElementById('updateHint')!.textContent = '';
  });
  await page.keyboard.press('Escape');
  await page.click('#updateModal', { position: { x: 5, y: 5 } });
  assert.equal((await dialog(page)).open, true);
  assert.equal((await dialog(page)).hint, '正在下载安装包，请勿关闭程序…');

  const mismatch = '安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包';
  await page.evaluate((m) => (window as unknown as { __qxStub: Stub }).__qxStub.finishInstall!(m), mismatch);
  await hintIs(page, `更新失败：${mismatch}`);
  const failed = await dialog(page);
  assert.deepEqual([failed.install, failed.later, failed.close, failed.foot],
    ['on', 'on', true, '可稍后重试，或联系管理员获取完整安装包']);

  await page.click('#updateInstall');
  await hintIs(page, '正在下载安装包，请勿关闭程序…');
  assert.equal((await calls(page, 'install_update')).length, 2);
  await page.evaluate(() => (window as unknown as { __qxStub: Stub }).__qxStub.finishInstall!());
  await hintIs(page, '安装程序已启动，正在退出…');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the silent check at start opens the dialog only for an update; a failure is only logged', async () => {
  const quiet = await open({ err: '连接更新服务器失败：offline' });
  const warned = quiet.page.waitForEvent('console', { predicate: (m) => m.text().includes('[更新] 检查更新失败'), ...WAIT });
  await warned;
  assert.equal((await dialog(quiet.page)).open, false);
  await quiet.page.close();

  const found = await open({ ok: { currentVersion: '0.11.25', latestVersion: '0.12.0', update: { ...UPDATE, notes: '   ' } } });
  await found.page.waitForFunction(() => !(document.getElementById('updateModal') as HTMLElement).hidden, null, WAIT);
  const shown = await dialog(found.page);
  assert.deepEqual([shown.title, shown.notes, shown.install], ['发现新版本', null, 'on']);
  await found.page.close();
});

test('in browser mode a visible check shows only that updates need the desktop program', async () => {
  const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
  const problems = watchProblems(page);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent !== '', null, WAIT);
  await page.evaluate(() => document.getElementById('menuHelpUpdate')!.click());
  await hintIs(page, '检查更新失败：浏览器模式不能检查更新，请用桌面版');
  const shown = await dialog(page);
  assert.deepEqual([shown.foot, shown.install], ['', 'hidden']);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
