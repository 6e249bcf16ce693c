// Runs the page's judging benchmark (bench/judging.bench.ts) in headless
// Chromium; it prints figures and is not part of the tests.
//   node scripts/judging-bench.mjs [dist folder] [--work DIR] [--sets S] [--laps L] [--lane-size WxH]
import { build } from 'esbuild';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const dist = resolve(process.argv[2] && !process.argv[2].startsWith('-') ? process.argv[2] : join(webDir, '..', 'build', 'web', 'dist'));
const outDir = join(webDir, 'node_modules', '.cache', 'qx-judging-bench');
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built page in ${dist}: run scripts/build.sh first`);
  process.exit(1);
}
await build({
  entryPoints: [join(webDir, 'bench', 'judging.bench.ts')], outfile: join(outDir, 'judging.bench.mjs'), bundle: true,
  platform: 'node', format: 'esm', target: 'node20', packages: 'external', logLevel: 'warning',
});
await build({
  entryPoints: [join(webDir, 'tests', 'browser', 'hooks.ts')], outfile: join(outDir, 'hooks.js'), bundle: true,
  platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
});
const args = process.argv.slice(2).filter((a, i) => !(i === 0 && !a.startsWith('-')));
const run = spawnSync(process.execPath, [join(outDir, 'judging.bench.mjs'), ...args], {
  stdio: 'inherit', cwd: webDir, env: { ...process.env, QX_PAGE_DIST: dist, QX_TEST_HOOKS: join(outDir, 'hooks.js') },
});
process.exit(run.status ?? 1);
