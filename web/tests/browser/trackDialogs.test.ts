// The track dialogs in Chromium over the page's browser-mode track store:
// names from files shown as text, a rename onto another track refused, delete
// and load through the rows.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { watchProblems } from './browser.ts';
import { hookedPages, type HookedPages } from './hookedPage.ts';

let pages: HookedPages;

before(async () => {
  pages = await hookedPages('trackHooks.ts', '__qxTracks');
});
after(async () => {
  await pages?.close();
});

interface Tracks {
  keeper: { saveTrack(name: string): Promise<{ error: string | null }> };
  dialogs: { openTrackList(): void };
  notices: Array<[string, string]>;
  config: { trackName: string };
}

const openPage = (): Promise<Page> => pages.open();

const rowNames = (page: Page): Promise<string[]> =>
  page.$$eval('#trackLoadModal .track-row-name', (rows) => rows.map((r) => r.textContent ?? ''));

test('track rows: names as text, a colliding rename refused, delete and load by the row', async () => {
  const page = await openPage();
  const problems = watchProblems(page);
  const saved = await page.evaluate(async () => {
    const t = (window as unknown as { __qxTracks: Tracks }).__qxTracks;
    const a = await t.keeper.saveTrack('Alpha');
    const b = await t.keeper.saveTrack('<img src=x onerror=alert(1)>');
    const c = await t.keeper.saveTrack('Beta');
    t.dialogs.openTrackList();
    return [a.error, b.error, c.error];
  });
  assert.deepEqual(saved, [null, null, null]);
  await page.waitForFunction(() => document.querySelectorAll('#trackLoadModal .track-row').length === 3, null, { timeout: 5000 });
  assert.ok((await rowNames(page)).includes('<img src=x onerror=alert(1)>'));
  assert.equal(await page.$$eval('#trackLoadModal img', (n) => n.length), 0);
  assert.match(await page.textContent('#trackLoadModal .dialog-body') ?? '', /共 3 个赛道文件/);

  const row = (name: string): string => `#trackLoadModal .track-row:has(.track-row-name:text-is("${name}"))`;
  await page.click(`${row('Alpha')} button:text-is("编辑")`);
  await page.fill('#trackRenameModal input', 'Beta');
  await page.press('#trackRenameModal input', 'Enter');
  await page.waitForSelector('#trackRenameModal .hint-line.err:not([hidden])', { timeout: 5000 });
  assert.equal(await page.textContent('#trackRenameModal .hint-line.err'), '已经有叫「Beta」的赛道了');
  await page.click('#trackRenameModal .dialog-close');
  assert.equal(await page.isHidden('#trackRenameModal'), true);

  await page.click(`${row('Beta')} button:text-is("删除")`);
  assert.match(await page.textContent('#trackDeleteModal .dialog-text') ?? '', /「Beta」正是当前使用的赛道/);
  await page.click('#trackDeleteModal button:text-is("删除")');
  await page.waitForFunction(() => document.querySelectorAll('#trackLoadModal .track-row').length === 2, null, { timeout: 5000 });
  assert.deepEqual((await rowNames(page)).sort(), ['<img src=x onerror=alert(1)>', 'Alpha']);

  await page.click(`${row('Alpha')} button:text-is("载入")`);
  await page.waitForSelector('#trackLoadModal', { state: 'hidden', timeout: 5000 });
  const after = await page.evaluate(() => {
    const t = (window as unknown as { __qxTracks: Tracks }).__qxTracks;
    return { name: t.config.trackName, last: t.notices.at(-1) };
  });
  assert.deepEqual(after, { name: 'Alpha', last: ['已载入赛道「Alpha」：1 个门 / 1 帧模板', 'ok'] });
  assert.deepEqual(problems.errors, []);
  await page.close();
});
