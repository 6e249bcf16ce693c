// The page's live displays through its own controls, over the generated
// course videos and a track sampled by qx-cli: the events tab following a
// race test, a hit click and 暂停 ending a single-gate test, the button
// states while each test runs, the seek marks and the lanes page's state lines.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { DEVICE_CONFIG_KEY, TRACK_KEY_PREFIX } from '../../src/bridge/storage.ts';
import { launchChromium, watchProblems, type PageProblems } from './browser.ts';
import { VIDEOS, sampleCourseTrack } from './courseTrack.ts';
import { servePage, type PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
const TRACK = '四路';
const WAIT = { timeout: 30000 };
// The course video: 40 s; the first gate is crossed at 2, 14, 26 and 38 s.
const DURATION = 40;
const MARK_AT = 2.5;

let work = '';
let trackText = '';
let markedTrackText = '';
let server: PageServer;
let browser: Browser;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  assert.ok(existsSync(join(VIDEOS, 'course.mp4')), `no course videos in ${VIDEOS}`);
  work = mkdtempSync(join(tmpdir(), 'qx-displays-'));
  // Side windows of 0.3 s: full ones make a track larger than Chromium lets
  // one origin keep in local storage.
  ({ trackText } = sampleCourseTrack(work, { sim: { learnSideSeconds: 0.3 } }));
  assert.ok(trackText.length < 4_000_000, `track of ${trackText.length} characters`);
  // Cross marks of the first gate: one on the course video, one on another video.
  const doc = JSON.parse(trackText) as { gates: { signatures: { cross: unknown[] } }[]; crossMarks: unknown };
  const signature = doc.gates[0]!.signatures.cross[0];
  doc.crossMarks = { g1: [
    { videoName: 'course.mp4', setIndex: 0, mediaTime: MARK_AT, signature },
    { videoName: 'other.mp4', setIndex: 1, mediaTime: 5, signature },
  ] };
  markedTrackText = JSON.stringify(doc);
  server = await servePage(DIST, HOOKS);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The built page, started up with the sampled track as its last track, in
// the given lane mode (chosen in the top bar).
async function openPage(laneCount: 1 | 4, track = trackText): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const problems = watchProblems(page);
  await page.addInitScript(([trackKey, track, deviceKey, device]) => {
    localStorage.setItem(trackKey, track);
    localStorage.setItem(deviceKey, device);
  }, [`${TRACK_KEY_PREFIX}${TRACK}`, track, DEVICE_CONFIG_KEY,
    JSON.stringify({ version: 6, lastTrack: TRACK })] as const);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent?.startsWith('数据目录：'), null, WAIT);
  if (laneCount === 1) await page.selectOption('#laneModeSelect', '1');
  return { page, problems };
}

const status = (page: Page): Promise<string> => page.evaluate(() => {
  const line = document.getElementById('statusText')!;
  return `${line.className.replace('status-text', '').trim() || 'info'}:${line.textContent}`;
});
const waitStatus = (page: Page, pattern: RegExp): Promise<unknown> => page.waitForFunction((source) => {
  const line = document.getElementById('statusText')!;
  return new RegExp(source).test(`${line.className.replace('status-text', '').trim() || 'info'}:${line.textContent}`);
}, pattern.source, WAIT);

// Opens a video the way a user does: the page's button, then the file chooser.
async function openVideo(page: Page, buttonId: string, file: string): Promise<void> {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${buttonId}`)]);
  await chooser.setFiles(join(VIDEOS, file));
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent?.startsWith('已载入'), null, WAIT);
}

async function openSampleVideo(page: Page): Promise<void> {
  await page.click('#tabs [data-tab="sample"]');
  await openVideo(page, 'openSampleVideo', 'course.mp4');
  await page.waitForFunction(() => Number((document.getElementById('seekBar') as HTMLInputElement).max) > 0, null, WAIT);
}

// The seek bar dragged to a time (input, then release).
async function seekTo(page: Page, seconds: number): Promise<void> {
  await page.fill('#seekBar', String(seconds));
  await page.waitForFunction((t) => {
    const seek = document.getElementById('seekBar') as HTMLInputElement;
    return Math.abs(Number(seek.value) - t) < 0.05;
  }, seconds, WAIT);
}

// Clicks a test button until the test starts: the first start may find the
// judge core still loading and ask to wait (bounded).
async function startTest(page: Page, action: string, started: RegExp): Promise<void> {
  for (let i = 0; i < 40; i += 1) {
    await page.click(`#sampleActions button[data-action="${action}"]`);
    if (started.test(await status(page))) return;
    await page.waitForTimeout(250);
  }
  assert.fail(`the test did not start: ${await status(page)}`);
}

const SAMPLE_STARTED = /^ok:开始单门测试/;
const liveText = (page: Page): Promise<string> => page.textContent('#sampleTestLive').then((t) => t ?? '');
const waitLive = (page: Page, pattern: RegExp): Promise<unknown> =>
  page.waitForFunction((source) => new RegExp(source).test(document.getElementById('sampleTestLive')?.textContent ?? ''),
    pattern.source, WAIT);

// A few periodic refreshes (every 12th animation frame) go by.
const settle = (page: Page): Promise<void> => page.waitForTimeout(1200);

test('a race test fills the events tab opened by its tab button and after a menu switch', async () => {
  const { page, problems } = await openPage(4);
  await page.click('#tabs [data-tab="gates"]');
  await openVideo(page, 'raceOpenBtn', 'quad.mp4');
  await page.click('#raceTestBtn');
  await waitStatus(page, /^ok:赛道测试已开始/);
  const count = async (): Promise<number> => {
    const text = (await page.textContent('#eventPage')) ?? '';
    return Number(/共 (\d+) 条事件/.exec(text)?.[1] ?? -1);
  };
  await page.click('#tabs [data-tab="events"]');
  await page.waitForFunction(() => /共 [1-9]\d* 条事件/.test(document.getElementById('eventPage')?.textContent ?? ''), null, WAIT);
  const first = await count();

  // The menu's items switch tabs through the same place: the lanes page
  // shows live state lines, and the events tab, opened again, keeps following.
  await page.click('#menuSettings');
  await page.click('#menuSettings + .menu-pop [data-tab="lanes"]');
  assert.equal(await page.isVisible('#lanePage'), true);
  await page.waitForFunction(() => /^(待机|穿门中|冷却|顺序收盘) · (穿门 \d+%|无模板)/.test(
    document.getElementById('laneStat1_0')?.textContent ?? ''), null, WAIT);
  await page.click('#tabs [data-tab="events"]');
  assert.ok(await count() >= first);
  await page.waitForFunction((n) => {
    const m = /共 (\d+) 条事件/.exec(document.getElementById('eventPage')?.textContent ?? '');
    return m !== null && Number(m[1]) > n;
  }, first, WAIT);
  await page.click('#tabs [data-tab="gates"]');
  await page.click('#raceTestBtn');
  await waitStatus(page, /^warn:赛道测试已结束/);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('a hit click and 暂停 each end a running single-gate test and keep its count', async () => {
  const { page, problems } = await openPage(1);
  await openSampleVideo(page);

  // A hit clicked while the test runs: the test stops there, the crossing is not counted again.
  await seekTo(page, 1.9);
  await startTest(page, 'sampleTest', SAMPLE_STARTED);
  await waitLive(page, /^单门测试中… 已命中 1 次/);
  await page.click('#samplePage .hit-time');
  // The crossing lies a frame or so either side of 2 s.
  assert.match(await status(page), /^ok:已定位到 0:0[12] 并定格$/);
  await settle(page);
  assert.equal(await liveText(page), '单门测试结果：命中 1 次（中途停止）');
  assert.equal(await page.textContent('#playToggle'), '播放');
  assert.equal(await page.locator('#samplePage .hit-time').count(), 1);

  // 暂停 while the test runs: stopped and frozen where it was.
  await seekTo(page, 13);
  await startTest(page, 'sampleTest', SAMPLE_STARTED);
  await waitLive(page, /^单门测试中… 已命中 1 次/);
  await page.click('#playToggle');
  assert.equal(await status(page), 'warn:已停止测试并定格画面');
  const frozen = await page.textContent('#playerElapsed');
  await settle(page);
  assert.equal(await liveText(page), '单门测试结果：命中 1 次（中途停止）');
  assert.equal(await page.textContent('#playToggle'), '播放');
  assert.equal(await page.textContent('#playerElapsed'), frozen);
  // No frame for a second: the stage bar's rate falls to its idle text.
  await page.waitForFunction(() => document.getElementById('fpsInfo')?.textContent === '—', null, WAIT);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('button states while each test runs hold through the periodic refresh', async () => {
  const { page, problems } = await openPage(1);
  await openSampleVideo(page);
  const states = () => page.evaluate(() => {
    const node = (id: string) => document.getElementById(id) as HTMLButtonElement;
    return {
      seek: node('seekBar').disabled, prev: node('framePrev').disabled, next: node('frameNext').disabled,
      play: node('playToggle').title, raceTest: node('raceTestBtn').disabled, raceTitle: node('raceTestBtn').title,
    };
  });
  const idle = await states();
  assert.deepEqual({ ...idle, raceTitle: undefined }, {
    seek: false, prev: false, next: false, play: '播放 / 暂停（采样时先定格再记录）', raceTest: false, raceTitle: undefined,
  });

  await seekTo(page, 1.9);
  await startTest(page, 'sampleTest', SAMPLE_STARTED);
  await settle(page);
  assert.deepEqual({ ...(await states()), raceTitle: undefined }, {
    seek: true, prev: true, next: true, play: '自检进行中：点一下会先停止自检并定格画面', raceTest: false, raceTitle: undefined,
  });
  await page.click('#playToggle');
  await settle(page);
  assert.deepEqual(await states(), idle);

  await startTest(page, 'trackTest', /^ok:开始采样调试/);
  await settle(page);
  assert.deepEqual(await states(), {
    ...idle, raceTest: true, raceTitle: '采样调试正在扫描同一段视频：先到「判定设置」页底部点「停止采样调试」再开始判定计时',
  });
  await page.click('#sampleActions button[data-action="trackTest"]');
  assert.equal(await status(page), 'warn:已停止采样调试，扫到的结果保留');
  await settle(page);
  assert.deepEqual(await states(), idle);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

interface Mark {
  cls: string;
  left: number;
  title: string;
}
const marks = (page: Page): Promise<Mark[]> => page.evaluate(() =>
  [...document.querySelectorAll<HTMLElement>('#seekMarks > *')].map((m) => ({
    cls: m.className, left: Number.parseFloat(m.style.left), title: m.title,
  })));

// "#1 0:02.00" → seconds.
const pillSeconds = (text: string): number => {
  const m = /(\d+):(\d+\.\d+)$/.exec(text.trim());
  assert.ok(m, text);
  return Number(m[1]) * 60 + Number(m[2]);
};

test('seek marks show cross marks, single-gate and track-test hits; lane state lines follow the test', async () => {
  // The track's cross marks: only the one on the open video is a seek mark.
  const { page, problems } = await openPage(1, markedTrackText);
  await openSampleVideo(page);
  await settle(page);
  const truth = await marks(page);
  assert.equal(truth.length, 1);
  assert.equal(truth[0]!.cls, 'truth');
  assert.equal(truth[0]!.title, '穿门标记 0:02');
  assert.ok(Math.abs(truth[0]!.left - (MARK_AT / DURATION) * 100) < 0.05, `left ${truth[0]!.left}%`);

  // A single-gate test: its hit is a plain mark; its lane shows the test's state.
  await seekTo(page, 1.9);
  await startTest(page, 'sampleTest', SAMPLE_STARTED);
  await page.click('#tabs [data-tab="lanes"]');
  await page.waitForFunction(() => /^(待机|穿门中|冷却|顺序收盘) · (穿门 \d+%|无模板)/.test(
    document.getElementById('laneStat1_0')?.textContent ?? ''), null, WAIT);
  await page.click('#tabs [data-tab="sample"]');
  await waitLive(page, /已命中 1 次/);
  // The strip shows the test: its phase bar, and the tested gate's dot lit by the test's hit.
  const strip = await page.evaluate(() => {
    const cell = document.querySelector<HTMLElement>('#laneInfoTop .lane-info-cell')!;
    const dot = cell.querySelector<HTMLElement>('.gate-dot')!;
    return { phase: cell.dataset['phase'], bar: cell.querySelectorAll('.lane-info-phase').length, lit: dot.classList.contains('lit'), title: dot.title };
  });
  assert.deepEqual({ ...strip, phase: undefined }, { phase: undefined, bar: 1, lit: true, title: '起点门：测试命中' });
  assert.match(strip.phase ?? '', /^(idle|approaching|cooldown)$/);
  await page.click('#playToggle');
  await settle(page);
  const hit = pillSeconds((await page.textContent('#samplePage .hit-time')) ?? '');
  const withHit = await marks(page);
  assert.deepEqual(withHit.map((m) => [m.cls, m.title]), [['truth', '穿门标记 0:02'], ['', '']]);
  assert.ok(Math.abs(withHit[1]!.left - (hit / DURATION) * 100) < 0.05, `hit ${hit} s at ${withHit[1]!.left}%`);

  // A track test's hits are the faint "done" marks; the cross mark stays.
  await seekTo(page, 0);
  await startTest(page, 'trackTest', /^ok:开始采样调试/);
  await page.waitForFunction(() => /命中 [1-9]/.test(document.getElementById('trackTestProgress')?.textContent ?? ''), null, WAIT);
  await page.click('#sampleActions button[data-action="trackTest"]');
  await settle(page);
  const after = await marks(page);
  assert.equal(after.filter((m) => m.cls === 'truth').length, 1);
  assert.ok(after.some((m) => m.cls === 'done'), JSON.stringify(after));
  assert.equal(after.filter((m) => m.cls === '').length, 0);
  for (const m of after) assert.ok(m.left >= 0 && m.left <= 100);

  // A lane left out of judging says so.
  await page.click('#tabs [data-tab="lanes"]');
  await page.click('#lanePage .lane-card[data-lane="1"] input[type="checkbox"]');
  await page.waitForFunction(() => document.getElementById('laneStat1_0')?.textContent === '未参与', null, WAIT);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the top bar stays one line at the smallest window; strips and badges keep their looks; no recorder, no record button', async () => {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  const problems = watchProblems(page);
  await page.addInitScript(([trackKey, track, deviceKey]) => {
    localStorage.setItem(trackKey, track);
    localStorage.setItem(deviceKey, JSON.stringify({ version: 6, lastTrack: '四路' }));
    // A web view with neither a media recorder nor a video encoder.
    delete (window as unknown as { MediaRecorder?: unknown }).MediaRecorder;
    delete (window as unknown as { VideoEncoder?: unknown }).VideoEncoder;
  }, [`${TRACK_KEY_PREFIX}${TRACK}`, trackText, DEVICE_CONFIG_KEY] as const);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent?.startsWith('数据目录：'), null, WAIT);
  const bar = () => page.evaluate(() => {
    const height = (selector: string) => document.querySelector(selector)!.getBoundingClientRect().height;
    return { topbar: height('#topbar'), brand: height('.brand-name'), label: height('.topbar-label') };
  });
  const wide = await bar();
  await page.setViewportSize({ width: 1100, height: 720 });
  await page.waitForTimeout(200);
  const narrow = await bar();
  assert.deepEqual(narrow, wide);
  assert.ok(narrow.brand < 30 && narrow.label < 24, JSON.stringify(narrow));

  const looks = await page.evaluate(() => {
    const style = (node: Element | null) => (node ? getComputedStyle(node) : null);
    const fills = [...document.querySelectorAll('#laneInfoTop .lane-info-cell:first-child .lane-info-fill')].map((f) => style(f)!.backgroundColor);
    const badge = style(document.querySelector('#gatePage .gate-order[data-kind="both"]'));
    return {
      fills, stats: style(document.querySelector('.lane-info-stats'))!.fontSize,
      phase: style(document.querySelector('.lane-info-phase'))!.backgroundColor,
      badge: badge ? [badge.width, badge.height] : null,
    };
  });
  assert.deepEqual(looks, {
    fills: ['rgb(51, 80, 106)', 'rgb(34, 211, 238)', 'rgb(51, 80, 106)'], stats: '10px', phase: 'rgb(61, 75, 92)',
    badge: ['22px', '22px'],
  });
  const record = await page.evaluate(() => {
    const button = document.getElementById('recordBtn') as HTMLButtonElement;
    return [button.disabled, button.title];
  });
  assert.deepEqual(record, [true, '当前环境不支持录制：没有媒体录制器，WebCodecs 也不接受 H.264 编码']);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
