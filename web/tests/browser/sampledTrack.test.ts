// A track made entirely in the page and judged by qx-cli: in headless
// Chromium the controller samples each gate of the generated single-lane
// course video at its first crossing, trains every gate's discriminator and
// saves the track to local storage; the stored text goes to a file unchanged,
// qx-cli test finds every later crossing on it within a frame, and the page's
// track test over the same video finds the same passes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { qxCliPath } from '../unit/support/native.ts';
import { launchChromium, watchProblems } from './browser.ts';
import { serveWithHooks } from './hookedPage.ts';
import { openHookedPage, type PageServer } from './server.ts';

const DIST = process.env['QX_PAGE_DIST'] ?? '';
const VIDEOS = process.env['QX_COURSE_VIDEOS'] ?? join(dirname(qxCliPath()), 'course_videos');
const FRAME_MS = 1000 / 30;
const GATES = [
  { id: 'g1', label: '起点门', kind: 'both' },
  { id: 'g2', label: '二号门', kind: 'middle' },
  { id: 'g3', label: '三号门', kind: 'middle' },
];

interface Hit {
  gateId: string;
  at: number;
}

let work = '';
let server: PageServer;
// The crossings the course video was rendered with (its info file), in ms.
let truth: Hit[] = [];

before(async () => {
  assert.ok(DIST, 'QX_PAGE_DIST names the built page');
  assert.ok(existsSync(join(VIDEOS, 'course.json')), `no course videos in ${VIDEOS}`);
  work = mkdtempSync(join(tmpdir(), 'qx-sampled-track-'));
  const info = JSON.parse(readFileSync(join(VIDEOS, 'course.json'), 'utf8')) as {
    lanes: { crossings: { gate: number; t: number }[] }[];
  };
  truth = info.lanes[0]!.crossings.map((c) => ({ gateId: GATES[c.gate]!.id, at: Math.round(c.t * 1000) }));
  server = await serveWithHooks(DIST, 'samplingHooks.ts', work);
});
after(async () => {
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

function cliTest(track: string): Hit[] {
  const r = spawnSync(qxCliPath(), ['test', track, '--video', join(VIDEOS, 'course.mp4'), '--json'],
    { encoding: 'utf8', timeout: 120000, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `qx-cli test: ${r.stderr}`);
  const doc = JSON.parse(r.stdout) as { results: { gateId: string; hits: { atMs: number }[] }[] };
  return doc.results.flatMap((x) => x.hits.map((h) => ({ gateId: x.gateId, at: h.atMs }))).sort((a, b) => a.at - b.at);
}

// Pairs each expected crossing with the nearest unused hit of its gate within
// the tolerance; returns what stays unmatched on either side.
function unmatched(expected: Hit[], hits: Hit[], tolerance: number): { missed: Hit[]; extra: Hit[] } {
  const left = [...hits];
  const missed: Hit[] = [];
  for (const e of expected) {
    let best = -1;
    for (let i = 0; i < left.length; i++) {
      const d = Math.abs(left[i]!.at - e.at);
      if (left[i]!.gateId !== e.gateId || d > tolerance) continue;
      if (best < 0 || d < Math.abs(left[best]!.at - e.at)) best = i;
    }
    if (best < 0) missed.push(e);
    else left.splice(best, 1);
  }
  return { missed, extra: left };
}

async function openRig(page: Page): Promise<void> {
  await openHookedPage(page, server, DIST, '__qxSampling', [join(VIDEOS, 'course.mp4')]);
  await page.evaluate(async (gates) => {
    const qx = (window as any).__qxSampling;
    const rig = qx.samplingRig();
    rig.app.updateConfig((c: any) => {
      c.gates = gates.map((g: any) => qx.newGate(g.id, g.label, g.kind, true));
      // Sampling works in the single-lane picture only.
      c.laneCount = 1;
      // Side windows of 0.3 s: a track of full 0.9 s windows is larger than
      // Chromium lets one origin keep in local storage.
      c.sim.learnSideSeconds = 0.3;
    });
    rig.app.commitTrack();
    await rig.app.ensureCore();
    const blob = await (await fetch('/__test/media/course.mp4')).blob();
    await rig.app.openVideoFile(new File([blob], 'course.mp4', { type: 'video/mp4' }), 'sample');
    // Every frame judged, whatever the load of the machine.
    rig.app.setAdvanceMode('step');
    (window as any).__rig = rig;
  }, GATES);
}

test('a track sampled, trained and saved in the page judges alike in qx-cli and in the page', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await openRig(page);
    // Sampled at each gate's first crossing as the course video was rendered.
    const firsts = GATES.map((g) => truth.find((h) => h.gateId === g.id)!);
    const made = await page.evaluate(async ({ firsts, name }) => {
      const rig = (window as any).__rig;
      const learned: (string | null)[] = [];
      for (const f of firsts) learned.push(await rig.sampling.learnFromSampleVideo(f.gateId, f.at / 1000, 0));
      const trained = firsts.map((f: any) => rig.train(f.gateId) as string);
      // The learned model judges: the discriminators are part of what both sides see.
      rig.app.updateConfig((c: any) => {
        for (const g of c.gates) g.sim.useLearned = true;
      });
      const saved = await rig.keeper.saveTrack(name);
      const qx = (window as any).__qxSampling;
      return {
        learned, trained, error: saved.error,
        text: localStorage.getItem(qx.TRACK_KEY_PREFIX + name) as string,
        pools: firsts.map((f: any) => (rig.keeper.pools.get(f.gateId) ?? []).length),
      };
    }, { firsts, name: '采样联调' });
    assert.deepEqual(made.learned, [null, null, null]);
    for (const t of made.trained) assert.match(t, /已训练/);
    assert.equal(made.error, null);
    // Every planned frame grabbed: 9 before, 5 cross and 9 after at 30 fps.
    assert.deepEqual(made.pools, [23, 23, 23]);

    const track = join(work, 'sampled.race');
    writeFileSync(track, made.text);
    const cli = cliTest(track);
    const later = truth.filter((h) => !firsts.includes(h));
    assert.deepEqual(unmatched(truth, cli, FRAME_MS + 1e-6), { missed: [], extra: [] },
      `qx-cli hits ${JSON.stringify(cli)}; later crossings ${JSON.stringify(later)}`);

    // The page's track test over the same video, its end watched as the
    // render loop watches it; bounded by a generous limit. The tests take the
    // core on their first start, which asks to wait while it is taken.
    const started = await page.evaluate(async () => {
      const rig = (window as any).__rig;
      let refused: string | null = '';
      for (let i = 0; i < 50; i++) {
        refused = rig.tests.startTrackTest();
        if (refused === null) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return refused;
    });
    assert.equal(started, null);
    await page.waitForFunction(() => {
      const tests = (window as any).__rig.tests;
      tests.checkStaleTest();
      return !tests.running;
    }, null, { timeout: 240000, polling: 500 });
    const run = await page.evaluate(() => {
      const r = (window as any).__rig.tests.run;
      return {
        finished: r.finished, error: r.error,
        hits: r.results.flatMap((x: any) => x.times.map((t: number) => ({ gateId: x.gateId, at: t * 1000 }))),
      };
    });
    assert.deepEqual({ finished: run.finished, error: run.error }, { finished: true, error: '' });
    const pageHits = (run.hits as Hit[]).sort((a, b) => a.at - b.at);
    assert.deepEqual(unmatched(cli, pageHits, FRAME_MS + 1e-6), { missed: [], extra: [] },
      `page hits ${JSON.stringify(pageHits)}; qx-cli hits ${JSON.stringify(cli)}`);
    assert.deepEqual(problems.errors, []);
  } finally {
    await browser.close();
  }
});
