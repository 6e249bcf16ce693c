// Live judging in the real window (quorvex's web view under Xvfb): by default a
// 1280×720 30 fps four-lane race with 6 gates per lane and full pools judged
// stepped (every frame) and in real time through the judging worker; prints
// the passes real time missed or added against step mode, dropped frames,
// the page thread's and the worker's time per frame (p50/p95), what the
// engine offers (worker, VideoFrame, track processor), and with --minutes the
// web view's memory (resident, all its processes) over a real-time run.
// Uses the files of the judging benchmark (made there when missing).
// --fps 60 judges the 1920×1080 60 fps race instead (the element path a
// capture takes in WebKitGTK, which has no track processor).
//   npm run bench:window-judging -- [--minutes M] [--sets S] [--fps 30|60]
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build as bundle } from 'esbuild';
import { repoRoot } from '../tests/unit/support/native.ts';

function option(name: string, fallback: string): string {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1]! : fallback;
}

const root = repoRoot();
const minutes = Number(option('--minutes', '0'));
const sets = option('--sets', '15');
const fps = option('--fps', '30');
const work = join(root, 'build', 'web', 'bench');
const harness = join(root, 'build', 'desktop', 'qx_desktop_harness');
const FRAME_MS = 1000 / Number(fps);

if (!existsSync(join(work, `quad${fps}.mp4`)) || !existsSync(join(work, `bench6-${fps}.race`))) {
  const r = spawnSync(process.execPath, ['scripts/page-bench.mjs', 'judging', '--lane-size', fps === '60' ? '960x540' : '640x360',
    '--fps', fps, '--sets', sets,
    '--capture-seconds', '0'], { stdio: 'inherit', cwd: join(root, 'web') });
  if (r.status !== 0) process.exit(1);
}

const temp = mkdtempSync(join(tmpdir(), 'qx-window-judging-'));
const local = join(temp, 'local');
const cache = join(local, 'Kelmora', 'Quorvex', 'cache');
mkdirSync(cache, { recursive: true });
const video = join(cache, `0000000000000a${fps}.mp4`);
const track = join(cache, `bench6-${fps}.race.json`);
copyFileSync(join(work, `quad${fps}.mp4`), video);
copyFileSync(join(work, `bench6-${fps}.race`), track);
const pages = join(temp, 'pages');
mkdirSync(pages);
// The page's own judge core module, which the harness serves with the embedded page.
const wasm = readdirSync(join(root, 'build', 'web', 'dist', 'assets')).find((n) => /^qx_core\..*\.wasm$/.test(n)) ?? 'qx_core.wasm';
await bundle({
  entryPoints: { windowJudging: join(root, 'web', 'bench', 'windowJudgingPage.ts') }, outdir: pages, bundle: true,
  format: 'esm', platform: 'browser', target: ['es2020', 'safari15'], logLevel: 'warning',
  define: { __QX_CORE_MODULE_URL__: JSON.stringify(`/assets/${wasm}`) },
});
writeFileSync(join(pages, 'windowJudging.html'),
  '<!doctype html><meta charset="utf-8"><title>judging</title><script type="module" src="/__pagetest/windowJudging.js"></script>');

// Resident memory of the harness and everything below it (the web processes).
function treeRss(pid: number): number {
  const r = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' });
  const rows = r.stdout.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const inTree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of rows) if (!inTree.has(p!) && inTree.has(pp!)) { inTree.add(p!); grew = true; }
  }
  return rows.filter(([p]) => inTree.has(p!)).reduce((a, [, , rss]) => a + (rss ?? 0), 0) / 1024;
}

interface Hit { lane: number; gateId: string; at: number }
const page = `/__pagetest/windowJudging.html?video=${encodeURIComponent(video)}&track=${encodeURIComponent(track)}&minutes=${minutes}`;
const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', harness, page], {
  env: { ...process.env, LOCALAPPDATA: local, QX_PAGE_TEST_DIR: pages }, stdio: ['ignore', 'pipe', 'pipe'],
});
const reports: Record<string, unknown>[] = [];
let buffered = '';
const limit = setTimeout(() => child.kill('SIGTERM'), (minutes * 60 + 900) * 1000);
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk: string) => {
  buffered += chunk;
  for (let nl = buffered.indexOf('\n'); nl >= 0; nl = buffered.indexOf('\n')) {
    const line = buffered.slice(0, nl);
    buffered = buffered.slice(nl + 1);
    if (!line.startsWith('REPORT ')) continue;
    const r = JSON.parse(line.slice(7)) as Record<string, unknown>;
    reports.push(r);
    if (r['event'] === 'memory') {
      console.log(`memory ${Number(r['minutes']).toFixed(1)} min: web view resident ${treeRss(child.pid!).toFixed(0)} MB; ` +
        `${r['frames']} judged, ${r['dropped']} dropped, ${r['passes']} passes`);
    }
  }
});
let errors = '';
child.stderr.setEncoding('utf8');
child.stderr.on('data', (c: string) => { errors += c; });
await new Promise<void>((resolve) => child.on('exit', () => resolve()));
clearTimeout(limit);

const engine = reports.find((r) => r['event'] === 'engine');
const judged = reports.filter((r) => r['event'] === 'judged') as Record<string, any>[];
console.log(`engine: ${JSON.stringify(engine)}; ${JSON.stringify(reports.find((r) => r['event'] === 'element'))}`);
const failed = reports.find((r) => r['event'] === 'failed');
if (failed) console.log(`failed: ${JSON.stringify(failed)}`);
const p = (s: { p50: number; p95: number }): string => `p50 ${s.p50?.toFixed(2)} / p95 ${s.p95?.toFixed(2)} ms`;
for (const j of judged) {
  console.log(`${j.mode}: ${j.frames} judged, ${j.dropped} dropped (${(j.droppedRate * 100).toFixed(2)} %) in ${(j.wall / 1000).toFixed(1)} s; ` +
    `${j.events.length} passes; in the worker: ${j.inWorker}; judging cost avg ${j.costAvgMs} ms, p95 ${j.costP95Ms} ms; ` +
    `missed by the frame callback itself ${j.callbackDropped}` +
    (j.mode === 'realtime' ? `; presented frames read from the element instead of the decoder ${j.elementReads}` : '') +
    (j.error ? `; error: ${j.error}` : ''));
  console.log(`  page thread: frame ${p(j.emit)}, result ${p(j.result)}; worker: read ${p(j.read)}, push ${p(j.push)}`);
  if (j.notes) console.log(`  notes: ${j.notes.filter((n: string) => n.startsWith('[判定]') || n.startsWith('[视频]')).join(' | ')}`);
}
const [step, real] = judged;
if (step && real) {
  // Real-time passes are on the page clock: aligned on the first pass.
  const s: Hit[] = step.events, r: Hit[] = real.events;
  const offset = r.length && s.length ? r[0]!.at - s[0]!.at : 0;
  const left = [...r];
  const missed: Hit[] = [];
  for (const e of s) {
    const i = left.findIndex((c) => c.lane === e.lane && c.gateId === e.gateId && Math.abs(c.at - offset - e.at) <= 3 * FRAME_MS);
    if (i < 0) missed.push(e);
    else left.splice(i, 1);
  }
  console.log(`real time against step mode: ${s.length - missed.length} of ${s.length} passes; missed ${JSON.stringify(missed)}; ` +
    `extra ${JSON.stringify(left)}`);
}
if (!judged.length) console.log(`no results; harness errors:\n${errors.slice(-3000)}`);
rmSync(temp, { recursive: true, force: true });
