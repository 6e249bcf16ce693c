// Runs one of the page's benchmarks (bench/<name>.bench.ts) in headless
// Chromium; they print figures and are not part of the tests.
//   node scripts/page-bench.mjs <name> [dist folder] [options of the benchmark]
import { build } from 'esbuild';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const name = process.argv[2] ?? '';
const entry = join(webDir, 'bench', `${name}.bench.ts`);
if (!/^[A-Za-z]+$/.test(name) || !existsSync(entry)) {
  console.error('usage: node scripts/page-bench.mjs <name> [dist folder] [options]  (bench/<name>.bench.ts)');
  process.exit(2);
}
const rest = process.argv.slice(3);
const dist = resolve(rest[0] && !rest[0].startsWith('-') ? rest[0] : join(webDir, '..', 'build', 'web', 'dist'));
const outDir = join(webDir, 'node_modules', '.cache', 'qx-page-bench');
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built page in ${dist}: run scripts/build.sh first`);
  process.exit(1);
}
await build({
  entryPoints: [entry], outfile: join(outDir, `${name}.bench.mjs`), bundle: true,
  platform: 'node', format: 'esm', target: 'node20', packages: 'external', logLevel: 'warning',
});
await build({
  entryPoints: [join(webDir, 'tests', 'browser', 'hooks.ts')], outfile: join(outDir, 'hooks.js'), bundle: true,
  platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning',
});
const args = rest.filter((a, i) => !(i === 0 && !a.startsWith('-')));
const run = spawnSync(process.execPath, [join(outDir, `${name}.bench.mjs`), ...args], {
  stdio: 'inherit', cwd: webDir, env: { ...process.env, QX_PAGE_DIST: dist, QX_TEST_HOOKS: join(outDir, 'hooks.js') },
});
process.exit(run.status ?? 1);
