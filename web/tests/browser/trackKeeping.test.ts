// Track keeping in the started page (browser mode): the last track loads at
// start with its pools and marks, save-as makes the copy the current track,
// and after a reload the copy comes back with the same pools.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Browser, Page } from 'playwright-core';
import { defaultTrackSim, newGate } from '../../src/common/track.ts';
import type { PoolSample } from '../../src/common/track.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import { buildTrackDocument } from '../../src/common/trackDocument.ts';
import { DEVICE_CONFIG_KEY, TRACK_KEY_PREFIX } from '../../src/bridge/storage.ts';
import { launchChromium, watchProblems } from './browser.ts';
import { servePage, type PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const READY = '就绪：连接采集卡后点「开始采集」，或打开本地视频离线验证';
const WAIT = { timeout: 15000 };

let server: PageServer;
let browser: Browser;
before(async () => {
  server = await servePage(DIST, HOOKS);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const sig = (k: number) => normalizeSignature(4, 3, [k, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, k * 2]);
const pool: PoolSample[] = [
  { phase: 'before', setIndex: 0, signature: sig(3), videoId: 'lap.mp4', mediaTime: 1.25 },
  { phase: 'cross', setIndex: 0, signature: sig(5), videoId: 'lap.mp4', mediaTime: 1.5 },
  { phase: 'cross', setIndex: 0, signature: sig(6), videoId: 'lap.mp4', mediaTime: 1.533 },
  { phase: 'after', setIndex: 0, signature: sig(9), videoId: 'lap.mp4', mediaTime: 1.75 },
];
const gate = newGate('g1', '起点', 'start', true);
gate.signatures = { before: [pool[0]!.signature], cross: [pool[1]!.signature, pool[2]!.signature], after: [pool[3]!.signature] };
const seed = buildTrackDocument({
  name: 'Seed', gates: [gate], sim: defaultTrackSim(), samples: { g1: pool }, aspect: '16:9', gateOrder: 'strict',
  crossMarks: { g1: [{ videoName: 'lap.mp4', setIndex: 0, mediaTime: 1.5, signature: sig(5), markedAt: 1 }] },
  savedAt: 1,
});

const stored = (page: Page, key: string) => page.evaluate((k) => {
  const text = localStorage.getItem(k);
  return text === null ? null : JSON.parse(text);
}, key);
const statusText = (page: Page) => page.evaluate(() => document.getElementById('statusText')?.textContent ?? '');
const mediaTimes = (doc: { samples: Record<string, Array<{ mediaTime?: number }>> }) =>
  doc.samples['g1']?.map((s) => s.mediaTime);

async function menuTrack(page: Page, item: string): Promise<void> {
  await page.click('#menuTrack');
  await page.click(`[data-track="${item}"]`);
}

test('a track saved in the page comes back after a reload with its pools and marks', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const problems = watchProblems(page);
  // Seeded once: the reload below must find what the page itself wrote.
  await page.addInitScript(([trackKey, track, deviceKey]) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem(trackKey, track);
    localStorage.setItem(deviceKey, JSON.stringify({ version: 6, lastTrack: 'Seed' }));
  }, [`${TRACK_KEY_PREFIX}Seed`, JSON.stringify(seed, null, 2), DEVICE_CONFIG_KEY] as const);
  await page.goto(`${server.url}/`);
  await page.waitForFunction((text) => document.getElementById('statusText')?.textContent === text, READY, WAIT);

  await menuTrack(page, 'saveAs');
  await page.fill('#trackSaveModal input', 'Copy');
  await page.click('#trackSaveModal .btn.primary');
  await page.waitForFunction(() => document.getElementById('trackSaveModal')?.hidden === true, null, WAIT);
  assert.equal(await statusText(page), '已保存赛道「Copy」：1 个门 / 4 帧模板');
  const copy = await stored(page, `${TRACK_KEY_PREFIX}Copy`);
  assert.deepEqual(mediaTimes(copy), [1.25, 1.5, 1.533, 1.75]);
  assert.equal(copy.crossMarks.g1.length, 1);
  // The delayed device-configuration write names the copy as the last track.
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) ?? '{}').lastTrack === 'Copy', DEVICE_CONFIG_KEY, WAIT);

  await page.reload();
  await page.waitForFunction((text) => document.getElementById('statusText')?.textContent === text, READY, WAIT);
  await menuTrack(page, 'load');
  await page.waitForFunction(() => document.querySelectorAll('#trackLoadModal .track-row').length === 2, null, WAIT);
  const current = await page.$$eval('#trackLoadModal .track-row-name', (rows) =>
    rows.filter((r) => r.querySelector('.track-row-current')).map((r) => r.firstChild?.textContent));
  assert.deepEqual(current, ['Copy']);
  await page.keyboard.press('Escape');

  // Saving again writes the pools the load restored, not ones made from templates.
  await page.evaluate((key) => localStorage.removeItem(key), `${TRACK_KEY_PREFIX}Copy`);
  await menuTrack(page, 'save');
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('已保存赛道「Copy」'), null, WAIT);
  const again = await stored(page, `${TRACK_KEY_PREFIX}Copy`);
  assert.deepEqual(mediaTimes(again), [1.25, 1.5, 1.533, 1.75]);
  assert.deepEqual(again.crossMarks, copy.crossMarks);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
