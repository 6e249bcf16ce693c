// Runs the page's browser tests: bundles the tests (node) and the test hooks
// (browser), then runs them with node's test runner against the built page.
//   node scripts/browser-tests.mjs [dist folder] [-- extra node --test args]
import { build } from 'esbuild';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const dist = resolve(process.argv[2] && !process.argv[2].startsWith('-') ? process.argv[2] : join(webDir, '..', 'build', 'web', 'dist'));
// Inside node_modules so the compiled tests resolve playwright-core from there.
const outDir = join(webDir, 'node_modules', '.cache', 'qx-browser-tests');
const testDir = join(webDir, 'tests', 'browser');
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built page in ${dist}: run scripts/build.sh first`);
  process.exit(1);
}
const tests = readdirSync(testDir).filter((n) => n.endsWith('.test.ts')).sort().map((n) => join(testDir, n));
rmSync(outDir, { recursive: true, force: true });
await build({
  entryPoints: tests, outdir: outDir, outExtension: { '.js': '.mjs' }, bundle: true, platform: 'node',
  format: 'esm', target: 'node20', packages: 'external', logLevel: 'warning',
});
await build({
  entryPoints: [join(testDir, 'hooks.ts')], outfile: join(outDir, 'hooks.js'), bundle: true, platform: 'browser',
  format: 'esm', target: 'es2020', logLevel: 'warning',
  // The hooks carry a second copy of the page's modules beside the page's own.
  banner: { js: "delete globalThis[Symbol.for('mediabunny loaded')];" },
});
const outputs = tests.map((t) => join(outDir, t.slice(testDir.length + 1).replace(/\.ts$/, '.mjs')));
const extra = process.argv.includes('--') ? process.argv.slice(process.argv.indexOf('--') + 1) : [];
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...extra, ...outputs], {
  stdio: 'inherit',
  cwd: webDir,
  env: { ...process.env, QX_PAGE_DIST: dist, QX_TEST_HOOKS: join(outDir, 'hooks.js') },
});
process.exit(run.status ?? 1);
