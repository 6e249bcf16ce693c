// The page judges the generated four-lane course video live from Chromium's
// fake capture device while linked to the loopback fake race host: the host
// lanes it was given are not the page's own, two are timed by the host and
// two delegated to the page. The host must get every start-gate pass and
// every lap in the right host lane, on its own clock; the dialog, the
// indicators and the judge log of the run are read from the same page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'esbuild';
import type { Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import { FRAME_MS, VIDEOS, captureFile, sampleCourseTrack } from './courseTrack.ts';
import type { Hit } from './courseTrack.ts';
import { qxCliPath } from '../unit/support/native.ts';
import { routeCoreModule, servePage } from './server.ts';
import type { PageServer } from './server.ts';
import { FakeRaceHost } from '../fakes/raceHost.ts';
import type { Received } from '../fakes/raceHost.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';
// Real time: a frame may be dropped under load and display times jitter.
const JITTER_MS = 3 * FRAME_MS;
// Nineteen seconds hold every lane's second start-gate crossing.
const SECONDS = 19;
const HOST_OFFSET_MS = 250000;
// Local lanes 1..4 by position onto host lanes 2, 3, 5, 6.
const ASSIGN = [{ lane: 2, timing: 'host' }, { lane: 3, timing: 'delegate' }, { lane: 5, timing: 'host' }, { lane: 6, timing: 'delegate' }];
const HOST_LANE: Record<number, number> = { 1: 2, 2: 3, 3: 5, 4: 6 };

let work = '';
let trackText = '';
let truth: Hit[] = [];
let hooks = '';
let y4m = '';
let server: PageServer;

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  assert.ok(existsSync(join(VIDEOS, 'quad.mp4')), `no course videos in ${VIDEOS}`);
  work = mkdtempSync(join(tmpdir(), 'qx-race-wiring-'));
  ({ trackText, truth } = sampleCourseTrack(work));
  y4m = captureFile(work, SECONDS);
  const out = await build({
    entryPoints: [join(process.cwd(), 'tests', 'browser', 'raceWiringHooks.ts')], bundle: true, write: false,
    platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
  });
  hooks = out.outputFiles[0]?.text ?? '';
  server = await servePage(DIST, HOOKS);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The page's document and styles without its own script, so the test's
// wiring is the only one on the controls.
async function openBarePage(page: Page): Promise<void> {
  // The document itself comes from the server: a fulfilled document would
  // lose its loopback address and be refused the link to the host.
  await page.route('**/assets/main.*.js', (route) => route.fulfill({ body: '', contentType: 'text/javascript' }));
  await routeCoreModule(page, DIST);
  await page.route('**/__test/race-wiring.js', (route) => route.fulfill({ body: hooks, contentType: 'text/javascript' }));
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/race-wiring.js', type: 'module' });
  await page.waitForFunction(() => '__qxRaceWiring' in window, null, { timeout: 15000 });
}

// Each tracked message once, whatever the resends.
const once = (list: Received[]): Received[] => {
  const seen = new Set<string>();
  return list.filter((r) => {
    const key = `${r.conn}/${String(r.msg['seq'])}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
};

test('judged live into the race host: every pass and lap in its host lane on the host clock, and the judge log', async () => {
  const host = await FakeRaceHost.start({ offsetMs: HOST_OFFSET_MS, name: '测试主机' });
  const browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-video-capture=${y4m}`]);
  try {
    const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
    const problems = watchProblems(page);
    const logTexts: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'info' && m.text().startsWith('[判定日志]')) logTexts.push(m.text());
    });
    await openBarePage(page);
    await page.evaluate(async (setup) => {
      const w = window as any;
      w.__rw = await w.__qxRaceWiring.judgingPage(setup);
    }, { trackText, hosts: [{ name: '测试主机', race: '测试赛', port: host.port, address: '127.0.0.1', raw: '' }] });

    // The discovered host is connected from the dialog.
    await page.click('#judgeBtn');
    await page.waitForFunction(() => document.querySelector('#judgeModal .judge-scan-text')?.textContent === '发现 1 台主机', null, { timeout: 10000 });
    const row = await page.evaluate(() => [...document.querySelectorAll('#judgeModal .judge-host')].map((r) => r.textContent));
    assert.deepEqual(row, [`测试主机127.0.0.1:${host.port} · 测试赛连接`]);
    // The name field has the look of the dialog's other fields.
    const looks = await page.evaluate(() => ['.judge-name', '.judge-cap'].map((s) => {
      const c = getComputedStyle(document.querySelector(`#judgeModal ${s}`) as HTMLElement);
      return [c.backgroundColor, c.borderTopColor, c.borderTopLeftRadius, c.height];
    }));
    assert.deepEqual(looks[0], looks[1]);
    await page.click('#judgeModal .judge-host button');
    assert.equal(await page.isHidden('#judgeModal'), true);
    await host.waitForCount("sync", 1, 10000);
    host.send({ type: 'judge-config', mode: 'same-gate', lapCount: 5, eventText: ' 春季赛 <b>第1轮</b> ', official: true });
    host.send({ type: 'judge-assign', lanes: ASSIGN });
    await page.waitForFunction(() => {
      const s = (window as any).__rw.wiring.hostSnapshot();
      return s.status === 'assigned' && s.rttMs < 9999 && s.config.lapCount === 5;
    }, null, { timeout: 10000 });
    const shown = await page.evaluate(() => {
      const node = (id: string) => document.getElementById(id) as HTMLElement;
      return {
        button: [node('judgeBtn').textContent, node('judgeBtn').classList.contains('on'), node('judgeBtn').title],
        state: [node('judgeState').textContent, node('judgeState').className],
        event: [node('judgeEvent').textContent, node('judgeEvent').hidden, node('judgeEvent').className],
        status: [...(document.querySelector('#judgeModal .judge-status') as HTMLElement).children].map((c) => c.textContent ?? '').filter((t) => !t.startsWith('时钟') && !t.startsWith('状态')),
      };
    });
    assert.deepEqual(shown, {
      button: ['已连接', true, '已连接 测试主机：点击打开连接弹窗查看授权或断开'],
      state: ['判定器已连接 · 2、3、5、6 道', 'judge-state is-connected'],
      event: ['春季赛 <b>第1轮</b>', false, 'judge-event is-official'],
      status: [
        `主机：测试主机（127.0.0.1:${host.port}）`,
        '比赛：春季赛 <b>第1轮</b>（正式比赛）',
        '已授权：2 号道 · 触发过门；3 号道 · 托管计时；5 号道 · 触发过门；6 号道 · 托管计时',
        '主机口径：起点即终点 · 5 圈',
        '通道映射：本地 1 号 → 主机 2 号；本地 2 号 → 主机 3 号；本地 3 号 → 主机 5 号；本地 4 号 → 主机 6 号',
      ],
    });

    await page.evaluate(async () => {
      const app = (window as any).__rw.app;
      await app.startCamera();
      app.setListening(true);
    });
    await page.waitForTimeout(SECONDS * 1000 + 600);
    const judged = await page.evaluate(() => {
      const { app, wiring } = (window as any).__rw;
      // As the page's stop does: listening off, then the local timing reset and sent.
      app.setListening(false);
      wiring.resetAll();
      wiring.sendNow();
      app.stop();
      return {
        events: app.events.list().map((e: any) => ({ lane: e.lane, gateId: e.gateId, at: e.at, clock: e.clock })),
        offset: wiring.hostSnapshot().offsetMs as number,
      };
    });
    await page.waitForFunction(() => (window as any).__rw.wiring.hostSnapshot().pending === 0, null, { timeout: 10000 });

    // The page's own passes, against qx-cli on the same video.
    const first = judged.events[0];
    assert.ok(first, 'no crossing judged');
    assert.ok(judged.events.every((e: { clock: string }) => e.clock === 'page'));
    const zero = first.at - truth[0]!.at;
    const inLoop = (at: number): boolean => at - zero < SECONDS * 1000 - 500;
    const events: Hit[] = judged.events.filter((e: Hit) => inLoop(e.at));
    const expected = truth.filter((h) => h.at < SECONDS * 1000 - 500);
    const paired = expected.map((t) => events.find((e) => e.lane === t.lane && e.gateId === t.gateId && Math.abs(e.at - zero - t.at) <= JITTER_MS));
    assert.deepEqual(expected.filter((_, i) => !paired[i]), [], 'crossings the page missed');
    assert.equal(events.length, expected.length, 'crossings the page found in excess');

    // Host-timed lanes: every start-gate pass, none of the middle gates, in
    // the host lane, at the page's time on the host clock to within a frame.
    const gates = once(host.of('judge-gate')).map((r) => r.msg);
    const starts = events.filter((e) => e.gateId === 'g1' && (e.lane === 1 || e.lane === 3));
    assert.equal(gates.length, starts.length, JSON.stringify(gates));
    for (const e of starts) {
      const got = gates.find((g) => g['lane'] === HOST_LANE[e.lane] && Math.abs((g['at'] as number) - (e.at + judged.offset)) <= FRAME_MS);
      assert.ok(got, `no pass of local lane ${e.lane} at ${e.at} in host lane ${HOST_LANE[e.lane]}: ${JSON.stringify(gates)}`);
      assert.equal(got['gateId'], 'g1');
      assert.equal(got['gateKind'], 'both');
    }

    // Delegated lanes: the start and the first lap as lap events, the lap
    // as long as the page's two start passes are apart.
    const lapEvents = once(host.of('judge-event')).map((r) => r.msg);
    for (const local of [2, 4]) {
      const mine = lapEvents.filter((m) => m['lane'] === HOST_LANE[local]);
      assert.deepEqual(mine.map((m) => [m['kind'], m['lapCount'], m['mode']]), [['started', 5, 'same-gate'], ['lap', 5, 'same-gate']]);
      const [s1, s2] = events.filter((e) => e.lane === local && e.gateId === 'g1');
      assert.ok(s1 && s2, `lane ${local} crossed the start gate twice`);
      const laps = mine[1]?.['laps'] as number[];
      assert.equal(laps.length, 1);
      assert.ok(Math.abs(laps[0]! - (s2.at - s1.at)) <= FRAME_MS, `lap ${laps[0]} against passes ${s2.at - s1.at} apart`);
    }
    assert.deepEqual([...new Set(lapEvents.map((m) => m['lane']))].sort(), [3, 6]);

    // Timing snapshots: delegated host lanes only, the running lap in them,
    // at most every 100 ms of page clock but for the one sent at the stop.
    const timings = host.of('judge-timing').map((r) => r.msg['lanes'] as Record<string, unknown>[]);
    assert.ok(timings.length > 2);
    assert.deepEqual([...new Set(timings.flat().map((l) => l['lane']))].sort(), [3, 6]);
    for (const lane of [3, 6]) {
      assert.ok(timings.flat().some((l) => l['lane'] === lane && l['status'] === 'running' && (l['laps'] as number[]).length === 1));
    }
    const sentAt = timings.map((t) => t[0]!['sentAt'] as number);
    const gaps = sentAt.slice(1, -1).map((t, i) => t - sentAt[i]!);
    assert.deepEqual(gaps.filter((g) => g < 100), []);
    assert.deepEqual(timings[timings.length - 1]!.map((l) => [l['lane'], l['status'], (l['laps'] as number[]).length]), [[3, 'idle', 0], [6, 'idle', 0]]);

    // The judge log of the run, in the order it was written: the browser's
    // fallback prints each batch.
    const all = logTexts.flatMap((t) => t.slice(t.indexOf('\n') + 1).split('\n').filter((l) => l !== ''))
      .map((l) => JSON.parse(l) as Record<string, unknown>);
    // Each judged pass is a line of its own, written as it came.
    assert.equal(all.filter((l) => l['kind'] === 'hit').length, judged.events.length);
    const lines = all.filter((l) => l['kind'] !== 'hit');
    const kinds = lines.map((l) => l['kind'] === 'lap' ? `lap ${String(l['lane'])}/${String(l['lap'])}` : l['kind']);
    assert.deepEqual(kinds, ['run-start', 'lap 2/1', 'lap 4/1', 'end']);
    assert.equal(lines[0]!['track'], '四路');
    assert.equal(lines[0]!['lapCount'], 5);
    assert.equal(lines[0]!['test'], false);
    const end = lines[3]!;
    assert.equal(end['laps'], 2);
    assert.ok(((end['frameStats'] as Record<string, number>)['frames'] ?? 0) > 0, 'the run\'s frame timing reaches its log');
    assert.ok(Array.isArray(end['missPeak']));
    assert.equal(new Set(lines.map((l) => l['run'])).size, 1);

    // Disconnecting from the dialog says goodbye and drops the indicators.
    await page.click('#judgeState');
    await page.click('#judgeModal .judge-disconnect');
    await host.waitForCount('bye', 1);
    const left = await page.evaluate(() => ['judgeBtn', 'judgeState', 'statusText'].map((id) => document.getElementById(id)?.textContent)
      .concat(String((document.getElementById('judgeEvent') as HTMLElement).hidden)));
    assert.deepEqual(left, ['连接主机', '未连接主机', '已断开比赛主机', 'true']);
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
    await host.stop();
  }
});

test('a race test stepped through the quad video times the laps qx-cli run times, and logs them with the run\'s frames', async () => {
  const run = spawnSync(qxCliPath(), ['run', join(work, 'quad.race'), '--video', join(VIDEOS, 'quad.mp4'), '--lanes', '4',
    '--laps', '3', '--json'], { encoding: 'utf8', timeout: 180000, maxBuffer: 64 << 20 });
  assert.equal(run.status, 0, run.stderr);
  const cliLaps = (JSON.parse(run.stdout) as { results: { laps: { lapMs: number }[] }[] }).results
    .map((r) => r.laps.map((l) => l.lapMs));
  assert.ok(cliLaps.flat().length >= 8, JSON.stringify(cliLaps));
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
    const problems = watchProblems(page);
    await page.route('**/__test/media/quad.mp4', (route) => route.fulfill({ path: join(VIDEOS, 'quad.mp4'), contentType: 'video/mp4' }));
    await openBarePage(page);
    const duration = await page.evaluate(async (setup) => {
      const w = window as any;
      w.__rw = await w.__qxRaceWiring.judgingPage(setup);
      const app = w.__rw.app;
      const blob = await (await fetch('/__test/media/quad.mp4')).blob();
      await app.openVideoFile(new File([blob], 'quad.mp4', { type: 'video/mp4' }));
      app.setAdvanceMode('step');
      return app.videoDuration as number;
    }, { trackText, hosts: [] });
    await page.waitForFunction(() => (window as any).__rw.app.frameW > 0, null, { timeout: 15000 });
    await page.evaluate(async () => {
      const app = (window as any).__rw.app;
      app.setListening(true, true);
      await app.source.playFromStart();
    });
    await page.waitForFunction((d) => (window as any).__rw.app.source.currentTime >= d - 0.05 - 1 / 30 - 0.001,
      duration, { timeout: 240000, polling: 500 });
    const judged = await page.evaluate(async () => {
      const { app, wiring, logged } = (window as any).__rw;
      const laps = [1, 2, 3, 4].map((lane) => wiring.laneTiming.snapshot(lane, app.mediaClockMs).laps as number[]);
      const clocks = [1, 2, 3, 4].map((lane) => document.querySelectorAll('.lane-timing-clock')[lane - 1]?.textContent ?? '');
      const peaks = app.runMissPeaks().length as number;
      app.setListening(false);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { laps, clocks, peaks, passes: app.events.list().length as number, logged: [...logged] as string[] };
    });
    const lines = judged.logged.flatMap((t) => t.split('\n').filter((l) => l !== '')).map((l) => JSON.parse(l) as Record<string, any>);
    // Media times: the laps are qx-cli's to the millisecond.
    assert.deepEqual(judged.laps.map((l) => l.map(Math.round)), cliLaps.map((l) => l.map(Math.round)));
    assert.ok(judged.clocks.every((c) => c !== '0:00.000'), judged.clocks.join(' '));
    const logLaps = [1, 2, 3, 4].map((lane) => lines.filter((l) => l['kind'] === 'lap' && l['lane'] === lane).map((l) => l['lapMs']));
    assert.deepEqual(logLaps, cliLaps.map((l) => l.map(Math.round)));
    const end = lines.find((l) => l['kind'] === 'end');
    assert.ok(end, 'no end record');
    assert.equal(lines[0]!['test'], true);
    // Stopping keeps the run's statistics for its end record.
    assert.ok(end['frameStats']['frames'] > 1000, JSON.stringify(end['frameStats']));
    assert.equal(end['missPeak'].length, judged.peaks);
    assert.ok(judged.peaks > 0, 'the quad video has near misses');
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
