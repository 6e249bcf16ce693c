// Recording in browser mode: the whole page records the fake capture device
// and hands the recording over as a download when it stops.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';

let server: PageServer;
let browser: Browser;
const work = mkdtempSync(join(tmpdir(), 'qx-recording-'));

before(async () => {
  server = await servePage(DIST, '');
  browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
});
after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(work, { recursive: true, force: true });
});

test('the record button records the capture and downloads the file; the scope is locked meanwhile', async () => {
  const page = await browser.newPage({ viewport: { width: 1360, height: 880 }, acceptDownloads: true });
  const problems = watchProblems(page);
  const status = (prefix: string) => page.waitForFunction(
    (p) => document.getElementById('statusText')?.textContent?.startsWith(p), prefix, { timeout: 30000 });
  await page.goto(`${server.url}/`);
  await status('就绪');
  const button = () => page.evaluate(() => {
    const b = document.getElementById('recordBtn') as HTMLButtonElement;
    const s = document.getElementById('recordLaneSelect') as HTMLSelectElement;
    return { text: b.textContent, disabled: b.disabled, on: b.classList.contains('on'), title: b.title, scopeLocked: s.disabled };
  });
  assert.deepEqual(await button(), {
    text: '录制', disabled: true, on: false, title: '只有采集卡画面能录制：先点「开始采集」', scopeLocked: false,
  });
  await page.click('#startCamera');
  await status('采集已启动');
  await page.waitForFunction(() => !(document.getElementById('recordBtn') as HTMLButtonElement).disabled, null, { timeout: 30000 });
  await page.click('#recordBtn');
  await page.waitForFunction(() => document.getElementById('recordBtn')?.classList.contains('on'), null, { timeout: 30000 });
  const recording = await button();
  assert.match(recording.text ?? '', /^停止录制 0:0\d$/);
  assert.equal(recording.scopeLocked, true);
  await page.waitForTimeout(2500);
  const download = page.waitForEvent('download', { timeout: 30000 });
  await page.click('#recordBtn');
  const file = await download;
  await status('录制已保存：浏览器已下载 采集_');
  assert.match(file.suggestedFilename(), /^采集_\d{8}_\d{6}\.(mp4|webm)$/);
  const saved = join(work, file.suggestedFilename());
  await file.saveAs(saved);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', saved], { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  assert.deepEqual(probe.stdout.trim().split('\n'), ['video']);
  assert.ok(statSync(saved).size > 0);
  assert.deepEqual(await button(), {
    text: '录制', disabled: false, on: false, title: '录整幅四宫格：用于回放验证过门判定', scopeLocked: false,
  });
  assert.deepEqual(problems.errors, []);
  await page.close();
});
