// The race-host link in Chromium over a real WebSocket to the loopback fake
// host, and the lane timing overlay on the built page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { build } from 'esbuild';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser.ts';
import { servePage } from './server.ts';
import type { PageServer } from './server.ts';
import { FakeRaceHost } from '../fakes/raceHost.ts';
import type { HostLinkSnapshot, RaceHostClient } from '../../src/race/raceHostClient.ts';
import type { LaneTimingBridge, laneTimingView } from '../../src/common/laneTiming.ts';
import type { LaneTimingOverlay } from '../../src/ui/laneTimingOverlay.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const HOOKS = process.env['QX_TEST_HOOKS'] ?? '';

interface RaceHooks {
  RaceHostClient: typeof RaceHostClient;
  LaneTimingBridge: typeof LaneTimingBridge;
  laneTimingView: typeof laneTimingView;
  LaneTimingOverlay: typeof LaneTimingOverlay;
}
type RaceWindow = Window & { __qxRace: RaceHooks; __link: RaceHostClient; __last: HostLinkSnapshot | null };

let server: PageServer;
let browser: Browser;
let hooks = '';

before(async () => {
  assert.ok(DIST && HOOKS, 'QX_PAGE_DIST and QX_TEST_HOOKS name the built page and the hooks');
  const out = await build({
    entryPoints: [join(process.cwd(), 'tests', 'browser', 'raceHooks.ts')], bundle: true, write: false,
    platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
  });
  hooks = out.outputFiles[0]?.text ?? '';
  server = await servePage(DIST, HOOKS);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
  await page.route('**/__test/race.js', (route) => route.fulfill({ body: hooks, contentType: 'text/javascript' }));
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/race.js', type: 'module' });
  await page.waitForFunction(() => '__qxRace' in window, null, { timeout: 15000 });
  return page;
}

test('a gate pass reaches the host over a real socket on the host clock', async () => {
  const OFFSET = 123456;
  const host = await FakeRaceHost.start({ offsetMs: OFFSET });
  const page = await openPage();
  const problems = watchProblems(page);
  try {
    await page.evaluate((port) => {
      const w = window as unknown as RaceWindow;
      w.__last = null;
      w.__link = new w.__qxRace.RaceHostClient({ onChange: (s) => { w.__last = s; } });
      w.__link.connect({ name: '测试主机', address: '127.0.0.1', port }, { name: '判定器', cap: 2, timingCapable: true, clientKey: 'test-key' });
    }, host.port);
    await host.waitForCount('sync', 1);
    host.send({ type: 'judge-assign', lanes: [{ lane: 2, timing: 'host' }] });
    await page.waitForFunction(() => {
      const s = (window as unknown as RaceWindow).__last;
      return s?.status === 'assigned' && s.rttMs < 9999;
    }, null, { timeout: 10000 });
    await page.evaluate(() => {
      (window as unknown as RaceWindow).__link.submitGate({ lane: 2, atLocal: performance.now(), gateId: 'g1', gateKind: 'both', confidence: 0.93 });
    });
    await host.waitForCount('judge-gate', 1);
    const got = host.of('judge-gate')[0];
    const shown = await page.waitForFunction(() => {
      const s = (window as unknown as RaceWindow).__last;
      return s && s.pending === 0 && s.lastAck !== '' ? { lastAck: s.lastAck, rtt: s.rttMs } : null;
    }, null, { timeout: 10000 }).then((h) => h.jsonValue());
    assert.equal(shown?.lastAck, '已计入（gate）');
    // The offset is known to half a round trip; the pass then travels one way.
    const lag = (got?.at ?? 0) - (got?.msg['at'] as number);
    const rtt = shown?.rtt ?? 0;
    assert.ok(lag >= -rtt - 5 && lag < rtt + 50, `pass sent at host time ${String(got?.msg['at'])}, received at ${got?.at}`);
    assert.deepEqual(problems.errors, []);
    await page.evaluate(() => (window as unknown as RaceWindow).__link.disconnect());
    await host.waitForCount('bye', 1);
  } finally {
    await page.close();
    await host.stop();
  }
});

test('the lane timing overlay shows laps, the running lap, DNF and the best lap', async () => {
  const page = await openPage();
  try {
    const cells = await page.evaluate(() => {
      const { LaneTimingBridge, laneTimingView, LaneTimingOverlay } = (window as unknown as RaceWindow).__qxRace;
      const bridge = new LaneTimingBridge(() => 0, 3);
      const gates = [{ id: 's', kind: 'both', enabled: true }];
      for (const [lane, at] of [[1, 0], [1, 30000], [1, 58000], [2, 0], [2, 40000]] as const) {
        bridge.handleGate({ lane, gateId: 's', gateKind: 'both', at }, gates);
      }
      bridge.abortLane(2, 50000);
      const overlay = new LaneTimingOverlay(document.getElementById('laneTiming') as HTMLElement);
      const rects = [{ lane: 1, x: 0, y: 0, w: 320.4, h: 180 }, { lane: 2, x: 320.4, y: 0, w: 320, h: 180 }, { lane: 3, x: 0, y: 180, w: 320, h: 180 }];
      const views = [1, 2].map((lane) => laneTimingView(lane, bridge.snapshot(lane, 70000)));
      overlay.update(rects, views);
      overlay.update(rects, views);
      return [...document.querySelectorAll('#laneTiming > .lane-timing')].map((c) => ({
        lane: (c as HTMLElement).dataset['lane'],
        status: (c as HTMLElement).dataset['status'] ?? null,
        hidden: (c as HTMLElement).hidden,
        left: (c as HTMLElement).style.left,
        clock: c.querySelector('.lane-timing-clock')?.textContent,
        rows: [...c.querySelectorAll('.lane-lap')].map((r) => `${r.className}|${r.textContent}`),
        total: c.querySelector('.lane-timing-total')?.textContent,
        title: (c as HTMLElement).title,
      }));
    });
    assert.deepEqual(cells, [
      {
        lane: '1', status: 'running', hidden: false, left: '0px', clock: '0:12.000',
        rows: ['lane-lap|[L1]30.000', 'lane-lap best|[L2]28.000', 'lane-lap current|[L3]12.000'],
        total: '总 1:10.000', title: '计时中 · 目标 3 圈',
      },
      {
        lane: '2', status: 'aborted', hidden: false, left: '320px', clock: '0:00.000',
        rows: ['lane-lap best|[L1]40.000', 'lane-lap dnf|[L2]DNF', 'lane-lap empty|[L3]--.---'],
        total: '总 0:50.000', title: '已终止 · 目标 3 圈',
      },
      { lane: '3', status: null, hidden: true, left: '0px', clock: '0:00.000', rows: [], total: '', title: '' },
    ]);
  } finally {
    await page.close();
  }
});
