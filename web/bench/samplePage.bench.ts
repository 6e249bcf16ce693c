// What a full re-render of the sample page costs in headless Chromium for a
// gate with 15 sample sets (27 + 3 + 27 frames each, thumbnails) and 50 cross
// marks with every mark group open: the page rebuilt from scratch, alone and
// with the layout it forces. Prints the figures; asserts nothing.
//   npm run bench:sample-page -- [--renders N] [--sets S] [--marks M] [--no-thumbs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'esbuild';
import { launchChromium } from '../tests/browser/browser.ts';
import { servePage } from '../tests/browser/server.ts';

function option(name: string, fallback: string): string {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1]! : fallback;
}

const renders = Number(option('--renders', '60'));
const sets = Number(option('--sets', '15'));
const marks = Number(option('--marks', '50'));
const thumbs = !process.argv.includes('--no-thumbs');
const dist = process.env['QX_PAGE_DIST'] ?? '';
const work = mkdtempSync(join(tmpdir(), 'qx-sample-bench-'));
const hooks = join(work, 'panelHooks.js');
await build({
  entryPoints: [join(process.cwd(), 'tests', 'browser', 'panelHooks.ts')], outfile: hooks, bundle: true,
  platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
});
const server = await servePage(dist, hooks);
const browser = await launchChromium();
interface Hooks {
  use(page: string): void;
  show(gates: Array<[string, string, string, boolean]>): void;
  seedSampledGate(gateId: string, sets: number, marks: number, video: string, thumbs: boolean): void;
  timeRenders(n: number): { build: number[]; layout: number[] };
}
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page: ${m.text()}`); });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('statusRight')?.textContent !== '', null, { timeout: 30000 });
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction(() => '__qxPanels' in window, null, { timeout: 30000 });
  const shown = await page.evaluate(([s, m, t]) => {
    const p = (window as unknown as { __qxPanels: Hooks }).__qxPanels;
    p.use('sample');
    // Where the sample page lives: the side panel's sample tab, shown.
    (document.querySelector('#tabs [data-tab="sample"]') as HTMLElement).click();
    document.getElementById('samplePage')?.append(document.getElementById('panelHost') as HTMLElement);
    p.show([['g1', '起点', 'start', true], ['g2', '2 号门', 'middle', true], ['g3', '终点', 'finish', true]]);
    p.seedSampledGate('g1', s, m, 'course.mp4', t);
    return {
      sets: document.querySelectorAll('#panelHost .sample-set').length,
      marks: document.querySelectorAll('#panelHost .mark-line').length,
      nodes: document.querySelectorAll('#panelHost *').length,
    };
  }, [sets, marks, thumbs] as const);
  // A few renders first so that the figures are of a warm page.
  const timed = await page.evaluate((n) => {
    const p = (window as unknown as { __qxPanels: Hooks }).__qxPanels;
    p.timeRenders(5);
    return p.timeRenders(n);
  }, renders);
  const figures = (v: number[]): string => {
    const s = [...v].sort((a, b) => a - b);
    const at = (q: number): number => s[Math.min(s.length - 1, Math.ceil(s.length * q) - 1)]!;
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1]!.toFixed(2)} ms`;
  };
  console.log(`== sample page: ${shown.sets} sets shown, ${shown.marks} marks shown${thumbs ? ' with thumbnails' : ''}, ${shown.nodes} elements; ${renders} full re-renders`);
  console.log(`re-render:              ${figures(timed.build)}`);
  console.log(`re-render with layout:  ${figures(timed.layout)} (target <= 30 ms)`);
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
