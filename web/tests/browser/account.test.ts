// The account button and dialogs in Chromium, in a page bundled with test
// values for the account settings and pointed at the fake account service
// on loopback through the address override.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { FAKE_KEYS, startAccountService } from '../fakes/accountService.ts';
import type { FakeAccountService } from '../fakes/accountService.ts';
import { launchChromium, watchProblems } from './browser.ts';
import type { PageProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const WAIT = { timeout: 15000 };

let bundled: string;
let server: PageServer;
let service: FakeAccountService;
let browser: Browser;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  const wasm = readdirSync(join(DIST, 'assets')).find((name) => /^qx_core\..*\.wasm$/.test(name));
  assert.ok(wasm, 'the built page holds the judge core module');
  bundled = join(mkdtempSync(join(tmpdir(), 'qx-account-page-')), 'dist');
  const run = spawnSync(process.execPath, ['scripts/bundle.mjs', '--wasm', join(DIST, 'assets', wasm), '--out', bundled], {
    encoding: 'utf8',
    env: {
      ...process.env,
      QX_ACCOUNT_API_BASE: 'https://accounts.kelmora.invalid',
      QX_ACCOUNT_KEY_SEED: FAKE_KEYS.seed,
      QX_ACCOUNT_KEY_INFO: FAKE_KEYS.info,
    },
  });
  assert.equal(run.status, 0, run.stderr);
  server = await servePage(bundled, HOOKS);
  service = await startAccountService();
  service.allowOrigin = server.url;
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
  if (bundled) rmSync(join(bundled, '..'), { recursive: true, force: true });
  assert.deepEqual(service?.problems ?? [], []);
});

async function newContext(): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1360, height: 880 } });
  await context.addInitScript((base) => {
    if (!localStorage.getItem('kelmora_api_base')) localStorage.setItem('kelmora_api_base', base);
  }, service.url);
  return context;
}

async function open(context: BrowserContext): Promise<{ page: Page; problems: PageProblems }> {
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${server.url}/`);
  return { page, problems };
}

const visible = (page: Page, id: string) => page.waitForFunction((i) => !(document.getElementById(i) as HTMLElement).hidden, id, WAIT);
const hidden = (page: Page, id: string) => page.waitForFunction((i) => (document.getElementById(i) as HTMLElement).hidden, id, WAIT);
const textOf = (page: Page, id: string) => page.evaluate((i) => document.getElementById(i)?.textContent ?? '', id);
const count = (path: string) => service.requests.filter((r) => r.path === path).length;

function resetService(): void {
  service.requests.length = 0;
  service.fault = null;
  service.faultPaths = null;
}

test('an anonymous device gets the login dialog at start; closing it leaves the page usable', async () => {
  resetService();
  const context = await newContext();
  const { page, problems } = await open(context);
  await visible(page, 'loginModal');
  const shown = await page.evaluate(() => ({
    title: document.getElementById('loginTitle')?.textContent,
    submit: document.getElementById('loginSubmit')?.textContent,
    toggle: document.getElementById('loginModeToggle')?.textContent,
    displayName: (document.getElementById('loginDisplayNameField') as HTMLElement).hidden,
    focused: document.activeElement?.id,
    button: document.getElementById('loginBtnText')?.textContent,
  }));
  assert.deepEqual(shown, { title: '登录', submit: '登录', toggle: '没有账号？注册', displayName: true, focused: 'loginUser', button: '登录' });
  // The heartbeat goes out beside the login check and may land a moment later.
  for (let i = 0; i < 200 && service.requests.length < 3; i++) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(service.requests.map((r) => r.path).sort(), ['/api/client/heartbeat', '/api/client/register', '/api/user/me']);
  await page.click('#loginClose');
  await hidden(page, 'loginModal');
  await page.click('#tabs [data-tab="lanes"]');
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('register with an empty display name; a failed unbind keeps the account; two clicks sign out', async () => {
  resetService();
  const context = await newContext();
  const { page, problems } = await open(context);
  await visible(page, 'loginModal');
  await page.click('#loginModeToggle');
  assert.equal(await textOf(page, 'loginTitle'), '注册账号');
  await page.fill('#loginUser', '   ');
  await page.click('#loginSubmit');
  assert.equal(await textOf(page, 'loginError'), '请输入用户名');
  await page.fill('#loginUser', 'pilot_01');
  await page.fill('#loginPassword', '  ');
  await page.click('#loginSubmit');
  await hidden(page, 'loginModal');
  assert.equal(service.users.get('pilot_01')?.password, '  ');
  assert.equal(service.users.get('pilot_01')?.displayName, 'pilot_01');
  const user = service.users.get('pilot_01')!;
  assert.deepEqual(await page.evaluate(() => ({
    text: document.getElementById('loginBtnText')?.textContent,
    signedIn: document.getElementById('loginBtn')?.classList.contains('logged-in'),
    tip: document.getElementById('loginBtn')?.title,
    status: document.getElementById('statusText')?.textContent,
  })), { text: 'pilot_01', signedIn: true, tip: '账号：pilot_01（点击查看 / 退出）', status: '已注册并登录：pilot_01' });

  await page.click('#loginBtn');
  await visible(page, 'accountModal');
  assert.equal(await textOf(page, 'accountInfo'), `当前账号：pilot_01（pilot_01） · 用户 ID：${user.userId}`);

  service.fault = { kind: 'status', status: 500, body: 'down' };
  service.faultPaths = ['/api/user/unbind-device'];
  await page.click('#accountLogout');
  assert.deepEqual(await page.evaluate(() => {
    const b = document.getElementById('accountLogout')!;
    return [b.textContent, b.dataset['confirm'], document.getElementById('accountStatus')?.dataset['level']];
  }), ['确认解除绑定', '1', 'warn']);
  await page.click('#accountLogout');
  await page.waitForFunction(() => document.getElementById('accountStatus')?.dataset['level'] === 'err', null, WAIT);
  assert.equal(await textOf(page, 'accountStatus'),
    `解除绑定失败：HTTP 500：down\n服务端：${service.url}（解绑需要服务端可达，请先启动或检查服务端）`);
  assert.equal(await textOf(page, 'loginBtnText'), 'pilot_01');
  assert.equal(await textOf(page, 'accountLogout'), '退出登录');

  service.fault = null;
  await page.click('#accountLogout');
  await page.click('#accountLogout');
  await hidden(page, 'accountModal');
  assert.equal(await textOf(page, 'loginBtnText'), '登录');
  assert.equal(await textOf(page, 'statusText'), '已退出登录：本机已解除账号绑定');
  assert.equal(service.bindings.size, 0);
  // The browser reports the forced 500 itself.
  assert.deepEqual(problems.errors.filter((e) => !e.includes('status of 500')), []);
  await context.close();
});

test('login shows service texts as text; a restart keeps the session and the registration', async () => {
  resetService();
  service.addUser('racer', 'pw', '<img src=x>赛手');
  const context = await newContext();
  const { page } = await open(context);
  await visible(page, 'loginModal');
  await page.fill('#loginUser', 'racer');
  await page.fill('#loginPassword', 'wrong');
  await page.press('#loginPassword', 'Enter');
  await page.waitForFunction(() => document.getElementById('loginError')?.textContent === '用户名或密码错误', null, WAIT);
  await page.fill('#loginPassword', 'pw');
  await page.press('#loginUser', 'Enter');
  await hidden(page, 'loginModal');
  assert.equal(await textOf(page, 'loginBtnText'), '<img src=x>赛手');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#loginBtn img, #statusText img').length), 0);

  // Restart: the stored registration skips registering, the session shows at once.
  const registrations = count('/api/client/register');
  const asked = count('/api/user/me');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('loginBtnText')?.textContent !== '登录', null, WAIT);
  assert.equal(await textOf(page, 'loginBtnText'), '<img src=x>赛手');
  await waitFor(() => count('/api/user/me') === asked + 1);
  assert.equal(count('/api/client/register'), registrations);

  // One click and no second: the button comes back without a request.
  await page.click('#loginBtn');
  await visible(page, 'accountModal');
  await page.click('#accountLogout');
  await page.waitForFunction(() => document.getElementById('accountLogout')?.dataset['confirm'] === '0', null, { timeout: 8000 });
  assert.equal(await textOf(page, 'accountLogout'), '退出登录');
  assert.equal(await textOf(page, 'accountStatus'), '');
  assert.equal(count('/api/user/unbind-device'), 0);

  // An unreachable service at start keeps the stored name and opens nothing.
  await page.evaluate(() => localStorage.setItem('kelmora_api_base', 'http://127.0.0.1:9'));
  const failed = page.waitForEvent('requestfailed', { predicate: (r) => r.url().includes('/api/user/me'), ...WAIT });
  await page.reload();
  await failed;
  assert.equal(await textOf(page, 'loginBtnText'), '<img src=x>赛手');
  assert.equal(await page.evaluate(() => (document.getElementById('loginModal') as HTMLElement).hidden), true);
  await context.close();
});

async function waitFor(check: () => boolean): Promise<void> {
  for (let i = 0; i < 300 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(check(), 'the service saw the expected request');
}
