// The side-panel pages in Chromium over a real controller: gate deletion,
// moves and copies of a start-and-finish gate, the lap-count clamp.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { hookedPages, type HookedPages } from './hookedPage.ts';

let pages: HookedPages;
// The sampling block's generated sample video.
const work = mkdtempSync(join(tmpdir(), 'qx-panels-'));

before(async () => {
  pages = await hookedPages('panelHooks.ts', '__qxPanels');
});
after(async () => {
  await pages?.close();
  rmSync(work, { recursive: true, force: true });
});

type Kind = 'start' | 'finish' | 'both' | 'middle';
interface Panels {
  show(gates: Array<[string, string, Kind, boolean]>): void;
  gates(): Array<{ id: string; label: string; kind: Kind; enabled: boolean }>;
  notices: Array<[string, string]>;
  use(page: string): void;
}

const openPage = (): Promise<Page> => pages.open();

const show = (page: Page, gates: Array<[string, string, Kind, boolean]>): Promise<void> =>
  page.evaluate((g) => (window as unknown as { __qxPanels: Panels }).__qxPanels.show(g), gates);
const gatesOf = (page: Page): ReturnType<Panels['gates']> extends infer R ? Promise<R> : never =>
  page.evaluate(() => (window as unknown as { __qxPanels: Panels }).__qxPanels.gates());
const noticesOf = (page: Page): Promise<Array<[string, string]>> =>
  page.evaluate(() => (window as unknown as { __qxPanels: Panels }).__qxPanels.notices.slice());
const card = (id: string): string => `#panelHost .gate-card[data-gate-id="${id}"]`;

test('gate page: deleting the only enabled gate enables the first remaining one', async () => {
  const page = await openPage();
  await show(page, [['a', '甲', 'start', false], ['b', '乙', 'middle', true], ['c', '丙', 'finish', false]]);
  await page.click(`${card('b')} button:text-is("删除")`);
  assert.deepEqual((await gatesOf(page)).map((g) => [g.id, g.enabled]), [['a', true], ['c', false]]);
  assert.deepEqual(await noticesOf(page), [['已删除「乙」', 'warn']]);
  assert.equal(await page.locator('#panelHost .gate-card').count(), 2);
  await page.click(`${card('a')} button:text-is("删除")`);
  await page.click(`${card('c')} button:text-is("删除")`);
  assert.equal(await page.textContent('#panelHost .empty'), '还没有赛道门，先新增一个');
  await page.close();
});

test('gate page: a start-and-finish gate moved down or copied becomes a middle gate', async () => {
  const page = await openPage();
  await show(page, [['a', '<b>甲</b>', 'both', true], ['b', '乙', 'middle', true]]);
  await page.click(`${card('a')} button:text-is("复制")`);
  const copied = await gatesOf(page);
  assert.deepEqual(copied.map((g) => [g.label, g.kind]), [['<b>甲</b>', 'both'], ['<b>甲</b> 副本', 'middle'], ['乙', 'middle']]);
  assert.notEqual(copied[1]?.id, 'a');
  assert.deepEqual(await noticesOf(page), [['已复制「<b>甲</b>」→「<b>甲</b> 副本」（副本按障碍门起步，双击名字即可改名）', 'ok']]);
  assert.equal(await page.locator('#panelHost b').count(), 0);

  await show(page, [['a', '甲', 'both', true], ['b', '乙', 'middle', true]]);
  await page.click(`${card('a')} button:text-is("↓")`);
  assert.deepEqual((await gatesOf(page)).map((g) => [g.id, g.kind]), [['b', 'middle'], ['a', 'middle']]);
  assert.deepEqual(await noticesOf(page), [['「甲」已不是第一个门，「起点+终点」自动改为障碍门', 'warn']]);
  assert.equal(await page.isDisabled(`${card('b')} button:text-is("↑")`), true);
  assert.equal(await page.isDisabled(`${card('a')} button:text-is("↓")`), true);

  // A both gate kept at a later place (an older track) shows middle.
  await show(page, [['a', '甲', 'start', true], ['b', '乙', 'both', true]]);
  assert.equal(await page.inputValue(`${card('b')} select`), 'middle');
  await page.selectOption(`${card('b')} select`, 'finish');
  assert.equal((await gatesOf(page))[1]?.kind, 'finish');
  await page.close();
});

test('gate page: added gates never share an id', async () => {
  const page = await openPage();
  await show(page, [['a', '甲', 'start', true]]);
  await page.evaluate(() => {
    const add = [...document.querySelectorAll<HTMLButtonElement>('#panelHost button')].find((b) => b.textContent === '新增节点') as HTMLButtonElement;
    for (let i = 0; i < 5; i++) add.click();
  });
  const ids = (await gatesOf(page)).map((g) => g.id);
  assert.equal(new Set(ids).size, 6);
  assert.deepEqual((await gatesOf(page)).slice(1).map((g) => g.label), ['门 2', '门 3', '门 4', '门 5', '门 6']);
  await page.close();
});

test('gate page: the lap count is held to 1..30, an empty entry counts as 3', async () => {
  const page = await openPage();
  await show(page, [['a', '甲', 'start', true]]);
  const cases: Array<[string, string]> = [['45', '30'], ['', '3'], ['7', '7']];
  for (const [typed, shown] of cases) {
    await page.fill('#panelHost #gateLaps', typed);
    if (typed === '45') assert.equal(await page.inputValue('#panelHost #gateLaps'), '30', 'clamped while typing');
    await page.locator('#panelHost #gateLaps').blur();
    assert.equal(await page.inputValue('#panelHost #gateLaps'), shown, `typed ${JSON.stringify(typed)}`);
  }
  await page.close();
});

const param = (key: string): string => `#panelHost [data-param="${key}"]`;
const gateSim = (page: Page): Promise<Record<string, number | boolean | string>> =>
  page.evaluate(() => (window as unknown as { __qxPanels: { gateSim(i: number): Record<string, number | boolean | string> } }).__qxPanels.gateSim(0));

async function sampleTab(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __qxPanels: Panels }).__qxPanels.use('sample'));
  await show(page, [['a', '甲', 'start', true]]);
}

async function commitEntry(page: Page, key: string, text: string): Promise<void> {
  await page.evaluate(
    ([k, t]) => {
      const field = document.querySelector<HTMLInputElement>(`#panelHost [data-param="${k}"] input`);
      if (!field) throw new Error(`no editor for ${k}`);
      field.value = t as string;
      field.dispatchEvent(new Event('change', { bubbles: true }));
    },
    [key, text],
  );
}

test('parameter editors: entries are held to the range, cleared or invalid entries ignored', async () => {
  const page = await openPage();
  await sampleTab(page);
  const cases: Array<[string, number, string]> = [
    ['0.05', 0.1, '0.1'],
    ['2', 0.98, '0.98'],
    ['', 0.98, ''],
    ['abc', 0.98, ''],
    ['0.7', 0.7, '0.7'],
  ];
  for (const [typed, stored, shown] of cases) {
    await commitEntry(page, 'crossThreshold', typed);
    assert.equal((await gateSim(page))['crossThreshold'], stored, `typed ${JSON.stringify(typed)}`);
    assert.equal(await page.inputValue(`${param('crossThreshold')} input`), shown, `typed ${JSON.stringify(typed)}`);
  }
  // A whole-number parameter rounds halves upwards; an empty entry does not store its minimum.
  await commitEntry(page, 'confirmFrames', '3.5');
  assert.equal((await gateSim(page))['confirmFrames'], 4);
  await commitEntry(page, 'confirmFrames', '');
  assert.equal((await gateSim(page))['confirmFrames'], 4);
  await page.close();
});

test('parameter editors: restoring gate defaults ignores differing common parameters', async () => {
  const page = await openPage();
  await sampleTab(page);
  await page.evaluate(() => {
    const p = (window as unknown as { __qxPanels: { app: { config: { sim: Record<string, number> } }; ctx: { refresh(): void } } }).__qxPanels;
    p.app.config.sim['crossThreshold'] = 0.8;
    p.ctx.refresh();
  });
  await commitEntry(page, 'crossThreshold', '0.7');
  await page.click('#panelHost button:text-is("恢复本门默认")');
  assert.equal((await gateSim(page))['crossThreshold'], 0.55);
  assert.equal(await page.inputValue(`${param('crossThreshold')} input`), '0.55');
  assert.deepEqual(await noticesOf(page), [['「甲」的判定参数已恢复默认', 'ok']]);
  await page.close();
});

test('parameter editors: sequence mode off keeps its values and disables its rows', async () => {
  const page = await openPage();
  await sampleTab(page);
  await page.check(`${param('sequenceMode')} input`);
  assert.equal(await page.locator(param('sequenceCoexist')).count(), 1);
  assert.equal(await page.isDisabled(`${param('seqCloseMs')} input`), false);
  await commitEntry(page, 'seqCloseMs', '400');
  await commitEntry(page, 'seqPeakDrop', '0.05');
  await page.uncheck(`${param('sequenceMode')} input`);
  const sim = await gateSim(page);
  assert.deepEqual([sim['sequenceMode'], sim['seqCloseMs'], sim['seqPeakDrop']], [false, 400, 0.05]);
  assert.equal(await page.locator(param('sequenceCoexist')).count(), 0);
  for (const key of ['seqCloseMs', 'seqPeakDrop']) {
    assert.equal(await page.isDisabled(`${param(key)} input`), true, key);
  }
  assert.equal(await page.inputValue(`${param('seqCloseMs')} input`), '400');
  assert.deepEqual((await noticesOf(page)).at(-1), ['「甲」已恢复「领先余量」判据', 'ok']);
  await page.close();
});

interface LanePanels extends Panels {
  lanes(): Array<{ lane: number; enabled: boolean }>;
  addPasses(lane: number, n: number): void;
  app: { config: { lanes: Array<{ lane: number; enabled: boolean }>; laneCount: number } };
  ctx: { refresh(): void };
}

test('lanes page: a lane missing from the stored configuration can be enabled', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    const p = (window as unknown as { __qxPanels: LanePanels }).__qxPanels;
    p.use('lanes');
    p.show([['a', '甲', 'start', true]]);
    p.app.config.laneCount = 4;
    p.app.config.lanes = [{ lane: 1, enabled: true }, { lane: 2, enabled: true }];
    p.ctx.refresh();
  });
  const lane3 = '#panelHost .lane-card[data-lane="3"]';
  assert.equal(await page.isChecked(`${lane3} input[type=checkbox]`), false);
  assert.equal(await page.textContent('#panelHost #laneStat3_0'), '未参与');
  await page.check(`${lane3} input[type=checkbox]`);
  assert.equal(await page.isChecked(`${lane3} input[type=checkbox]`), true);
  assert.equal(await page.textContent('#panelHost #laneStat3_0'), '待机');
  const lanes = await page.evaluate(() => (window as unknown as { __qxPanels: LanePanels }).__qxPanels.lanes());
  assert.deepEqual(lanes, [{ lane: 1, enabled: true }, { lane: 2, enabled: true }, { lane: 3, enabled: true }]);
  await page.close();
});

test('events page: 50 passes show the newest 40, the export holds all 50', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    const p = (window as unknown as { __qxPanels: LanePanels }).__qxPanels;
    p.use('events');
    p.show([['a', '甲', 'start', true]]);
    p.addPasses(2, 50);
  });
  const lane = '#panelHost [data-lane="2"]';
  assert.equal(await page.textContent(`${lane} .pill`), '通道 2 · 共 50 条');
  const rows = await page.$$eval(`${lane} tr`, (trs) => trs.slice(1).map((tr) => [...tr.children].map((td) => td.textContent)));
  assert.equal(rows.length, 40);
  assert.deepEqual(rows[0], ['50', '旧门', '50000', '0.90', '0.12']);
  assert.deepEqual(rows[1], ['49', '第1门 甲', '49000', '0.90', '0.12']);
  assert.equal(rows[39]?.[0], '11');
  assert.equal(await page.locator(`${lane} tr.low`).count(), 15);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click('#panelHost button:text-is("导出 JSON")')]);
  assert.match(download.suggestedFilename(), /^quorvex-events-\d{8}-\d{6}\.json$/);
  const path = await download.path();
  const { readFileSync } = await import('node:fs');
  const exported = JSON.parse(readFileSync(path, 'utf8')) as Array<{ seq: number }>;
  assert.equal(exported.length, 50);
  await page.click('#panelHost button:text-is("清空")');
  assert.equal(await page.textContent('#panelHost .empty'), '还没有过门事件');
  await page.click('#panelHost button:text-is("导出 CSV")');
  const notices = await noticesOf(page);
  assert.deepEqual(notices.at(-1), ['没有事件可导出', 'warn']);
  await page.close();
});

test('a refresh waits while the user types in a page field and runs once focus leaves', async () => {
  const page = await openPage();
  await sampleTab(page);
  const field = page.locator(`${param('leadMargin')} input`);
  await field.fill('0.2');
  await page.evaluate(() => {
    const p = (window as unknown as { __qxPanels: { app: { config: { gates: Array<{ label: string }> } }; ctx: { refresh(): void } } }).__qxPanels;
    p.app.config.gates[0]!.label = '乙';
    p.ctx.refresh();
  });
  assert.equal(await field.inputValue(), '0.2');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-param]')?.getAttribute('data-param')), 'leadMargin');
  assert.match(await page.textContent('#panelHost select') ?? '', /甲/);
  await page.click('#panelHost .section-head >> nth=0');
  await page.waitForFunction(() => document.querySelector('#panelHost select')?.textContent?.includes('乙'), null, { timeout: 5000 });
  await page.close();
});

test('system settings in a browser: the default folder named, choosing disabled, restoring the default', async () => {
  const page = await openPage();
  await page.evaluate(() => (window as unknown as { __qxPanels: { systemSettings(d: string): void } }).__qxPanels.systemSettings(''));
  assert.equal(await page.textContent('#panelHost .dialog-hint'), '默认存在数据目录的 recordings 子目录：/data。要换到别的盘点「选择目录…」。');
  assert.equal(await page.inputValue('#panelHost input'), '/data');
  assert.equal(await page.isDisabled('#panelHost button:text-is("选择目录…")'), true);
  assert.equal(await page.isDisabled('#panelHost button:text-is("恢复默认")'), true);
  await page.evaluate(() => (window as unknown as { __qxPanels: { systemSettings(d: string): void } }).__qxPanels.systemSettings(' /media/rec '));
  assert.equal(await page.inputValue('#panelHost input'), '/media/rec');
  await page.click('#panelHost button:text-is("恢复默认")');
  assert.deepEqual((await noticesOf(page)).at(-1), ['录制目录已恢复默认', 'ok']);
  assert.equal(await page.inputValue('#panelHost input'), '/data');
  await page.close();
});

// The sampling block over a real sample video (made by ffmpeg) in single-lane mode.
interface SamplingPanels extends Panels {
  app: { updateConfig(m: (c: { laneCount: number }) => void): void; isSampleVideo: boolean };
  ctx: { refresh(): void };
  seedPool(gateId: string, sets: number, video: string): void;
  seedMarks(gateId: string, marks: Array<[string, number, number]>): void;
  poolSize(gateId: string): number;
  sourceName(): string;
  seek(t: number): void;
}
type W = { __qxPanels: SamplingPanels };

let sampleVideo = '';
function courseVideo(): string {
  if (sampleVideo) return sampleVideo;
  sampleVideo = join(work, 'course.mp4');
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30', '-t', '3',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', sampleVideo], { encoding: 'utf8' });
  assert.equal(r.status, 0, `ffmpeg: ${r.stderr}`);
  return sampleVideo;
}

async function samplingTab(page: Page, withVideo: boolean): Promise<void> {
  await sampleTab(page);
  if (!withVideo) return;
  await page.evaluate(() => (window as unknown as W).__qxPanels.app.updateConfig((c) => void (c.laneCount = 1)));
  await page.setInputFiles('#panelVideo', courseVideo());
  await page.waitForFunction(() => (window as unknown as W).__qxPanels.sourceName() === 'course.mp4', null, { timeout: 20000 });
  await page.evaluate(() => (window as unknown as W).__qxPanels.ctx.refresh());
}

const learnButton = '#panelHost .sample-panel button[data-action="learn"]';

test('sampling block: a gate with 15 sets is full until one is deleted', async () => {
  const page = await openPage();
  await samplingTab(page, true);
  await page.evaluate(() => (window as unknown as W).__qxPanels.seedPool('a', 15, 'course.mp4'));
  assert.equal(await page.locator('#panelHost .sample-set').count(), 15);
  assert.equal(await page.textContent(learnButton), '已达 15 套上限');
  assert.equal(await page.isDisabled(learnButton), true);
  assert.equal(await page.getAttribute(learnButton, 'title'), '最多 15 套：再多也不会更准，只会让样本池变臃肿；可以先「删除」再学');
  await page.click('#panelHost .sample-set[data-set="0"] button:text-is("删除")');
  assert.deepEqual((await noticesOf(page)).at(-1), ['已删除 1 号套（3 帧），后面的套已依次前移', 'warn']);
  assert.equal(await page.textContent(learnButton), '新建样本');
  assert.equal(await page.isDisabled(learnButton), false);
  assert.match((await page.getAttribute(learnButton, 'title')) ?? '', /^新建第 15 套，/);
  await page.close();
});

test('sampling block: a set learned and a mark added from the sample video', async () => {
  const page = await openPage();
  await samplingTab(page, true);
  await page.evaluate(() => (window as unknown as W).__qxPanels.seek(1));
  await page.click(learnButton);
  await page.waitForFunction(() => (window as unknown as W).__qxPanels.notices.length > 0, null, { timeout: 60000 });
  const [text, level] = (await noticesOf(page)).at(-1)!;
  assert.equal(level, 'ok', text);
  assert.match(text, /^1 号套已学好（0:01）：侧翼空档 300 毫秒 · 进门前 \d+ 帧 \/ 穿门 \d+ 帧 \/ 出门 \d+ 帧$/);
  assert.equal(await page.locator('#panelHost .sample-set').count(), 1);
  assert.match((await page.textContent('#panelHost .sample-set .sample-main')) ?? '', /^穿门 0:01/);
  await page.click('#panelHost .sample-panel button[data-action="mark"]');
  await page.waitForFunction(() => (window as unknown as W).__qxPanels.notices.length > 1, null, { timeout: 60000 });
  assert.deepEqual((await noticesOf(page)).at(-1), ['已为「甲」第 1 套 · 标记穿门帧 0:01（随赛道文件保存）', 'ok']);
  assert.equal(await page.locator('#panelHost .mark-line.here').count(), 1, 'the new mark\'s group is open');
  await page.close();
});

test('sampling block: marks of another video are flagged and cannot be located', async () => {
  const page = await openPage();
  await samplingTab(page, true);
  const cases: Array<[Array<[string, number, number]>, string, string]> = [
    [[['course.mp4', 0, 0.5], ['course.mp4', 0, 1], ['other.mp4', 1, 0.7]], '穿门标记（2 套 · 3 帧 · 当前视频可定位 2 帧）',
      '其中 1 条属于其他视频：只有打开原片才能定位；换视频后需重新标记'],
    [[['other.mp4', 0, 0.7], ['third.mp4', 1, 0.2]], '穿门标记（2 套 · 2 帧 · 当前视频可定位 0 帧）',
      '这 2 条标记都不在当前视频上：标记只对原片有效，换视频后时间轴对不上，需要在本视频上重新「添加标记」'],
  ];
  for (const [marks, heading, flag] of cases) {
    await page.evaluate((m) => (window as unknown as W).__qxPanels.seedMarks('a', m), marks);
    assert.equal(await page.textContent('#panelHost .sample-marks > .sample-head .sample-title'), heading);
    assert.equal(await page.textContent('#panelHost .marks-foreign'), flag);
  }
  await page.evaluate((m) => (window as unknown as W).__qxPanels.seedMarks('a', m), cases[0]![0]);
  const group = (set: number): string => `#panelHost .mark-group-head[data-set="${set}"]`;
  assert.equal(await page.textContent(`${group(0)} .pill`), '当前视频');
  assert.equal(await page.textContent(`${group(1)} .pill`), '非当前视频');
  assert.equal(await page.locator('#panelHost .mark-line').count(), 0, 'groups start collapsed');
  await page.click(group(1));
  const foreign = page.locator('#panelHost .mark-line.foreign');
  assert.equal(await foreign.count(), 1);
  assert.match((await foreign.getAttribute('title')) ?? '', /^这条标记属于「other\.mp4」/);
  assert.equal(await foreign.locator('button:text-is("定位")').count(), 0);
  await page.click(group(0));
  assert.equal(await page.locator('#panelHost .mark-line.here').count(), 2);
  await page.locator('#panelHost .mark-line.here').nth(1).locator('button:text-is("定位")').click();
  assert.deepEqual((await noticesOf(page)).at(-1), ['已定位到标记帧 0:01 并定格', 'ok']);
  await page.close();
});

test('sampling block: clearing a gate\'s samples asks first', async () => {
  const page = await openPage();
  await samplingTab(page, false);
  await page.evaluate(() => (window as unknown as W).__qxPanels.seedPool('a', 2, 'course.mp4'));
  const clear = '#panelHost button[data-action="clearSamples"]';
  assert.equal(await page.textContent(clear), '清空样本');
  await page.click(clear);
  assert.equal(await page.evaluate(() => (window as unknown as W).__qxPanels.poolSize('a')), 6, 'the first press clears nothing');
  assert.match((await noticesOf(page)).at(-1)?.[0] ?? '', /^确定清空「甲」的全部 6 帧样本与判定模板？/);
  assert.equal(await page.textContent(clear), '确认清空');
  await page.click(clear);
  assert.equal(await page.evaluate(() => (window as unknown as W).__qxPanels.poolSize('a')), 0);
  assert.deepEqual((await noticesOf(page)).at(-1), ['「甲」的样本与判定模板已清空：需要重新采样才能参与判定', 'warn']);
  assert.equal(await page.textContent(clear), '清空样本');
  await page.close();
});
