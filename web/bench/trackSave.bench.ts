// Saving a 6-gate track with 3 sample sets per gate in headless Chromium: the
// save's time and stages, then the pools' delayed save, each with the longest
// task the page ran (the browser's long-task entries, over 50 ms) and the
// worst gap between two animation frames while it ran. Prints the figures;
// asserts nothing.
//   node scripts/page-bench.mjs trackSave [dist folder] [--runs N]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build as bundle } from 'esbuild';
import { launchChromium } from '../tests/browser/browser.ts';
import { servePage } from '../tests/browser/server.ts';
import { repoRoot } from '../tests/unit/support/native.ts';

const at = process.argv.indexOf('--runs');
const runs = Math.max(1, Number(at > 0 ? process.argv[at + 1] : '3') || 3);
const dist = process.env['QX_PAGE_DIST'] ?? join(repoRoot(), 'build', 'web', 'dist');
const work = mkdtempSync(join(tmpdir(), 'qx-save-bench-'));
const hooks = join(work, 'trackSavePage.js');
await bundle({
  entryPoints: [join(repoRoot(), 'web', 'bench', 'trackSavePage.ts')], outfile: hooks, bundle: true,
  platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
});
const server = await servePage(dist, hooks);
const browser = await launchChromium();

interface Measured {
  ms: number;
  stages: string[];
  longestTask: number;
  tasks: number;
  worstGap: number;
  chars: number;
  error: string | null;
}

try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page: ${m.text()}`); });
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction(() => '__qxBench' in window, null, { timeout: 15000 });
  for (let run = 1; run <= runs; run++) {
    const [save, autosave] = await page.evaluate(async () => {
      const bench = (window as unknown as { __qxBench: { make(): any } }).__qxBench.make();
      // Long tasks and animation-frame gaps over one awaited piece of work.
      async function watched(work: (mark: (text: string) => void) => Promise<string | null>): Promise<Measured> {
        const tasks: PerformanceEntry[] = [];
        const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries()));
        observer.observe({ type: 'longtask' });
        let worstGap = 0;
        let last = 0;
        let watching = true;
        const frame = (t: number): void => {
          if (last) worstGap = Math.max(worstGap, t - last);
          last = t;
          if (watching) requestAnimationFrame(frame);
        };
        await new Promise<void>((resolve) => requestAnimationFrame((t) => {
          last = t;
          requestAnimationFrame(frame);
          resolve();
        }));
        const stages: string[] = [];
        const t0 = performance.now();
        const error = await work((text) => stages.push(`${(performance.now() - t0).toFixed(0)} ms ${text}`));
        const ms = performance.now() - t0;
        // The frame after the work closes the last gap; long-task entries
        // arrive after their task.
        await new Promise((resolve) => requestAnimationFrame(resolve));
        watching = false;
        await new Promise((resolve) => setTimeout(resolve, 100));
        observer.disconnect();
        const inside = tasks.filter((e) => e.startTime + e.duration >= t0);
        return {
          ms, stages, error, worstGap, chars: bench.written(), tasks: inside.length,
          longestTask: Math.max(0, ...inside.map((e) => e.duration)),
        };
      }
      const save = await watched(async (mark) => (await bench.keeper.saveTrack('bench', (_p: number, text: string) => mark(text))).error);
      const autosave = await watched(async () => {
        await bench.keeper.persistSamplePool();
        return null;
      });
      return [save, autosave];
    });
    const mb = (save.chars / 1048576).toFixed(1);
    console.log(`== run ${run}: 6 gates x 3 sets, ${mb} MB of text`);
    console.log(`track save:    ${save.ms.toFixed(0)} ms (target <= 2000 ms)${save.error ? `, failed: ${save.error}` : ''}; ` +
      `longest task ${save.longestTask.toFixed(0)} ms (${save.tasks} over 50 ms), worst frame gap ${save.worstGap.toFixed(0)} ms`);
    console.log(`  stages: ${save.stages.join(' | ')}`);
    console.log(`pool autosave: ${autosave.ms.toFixed(0)} ms; longest task ${autosave.longestTask.toFixed(0)} ms ` +
      `(target <= 300 ms; ${autosave.tasks} over 50 ms), worst frame gap ${autosave.worstGap.toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
