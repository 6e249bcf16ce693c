// Compiles the unit tests (TypeScript, node only) with esbuild and runs them
// with node's own test runner. Node 20 cannot run TypeScript by itself.
//   node scripts/unit-tests.mjs [outdir] [-- extra node --test args]
import { build } from 'esbuild';
import { readdirSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const outDir = resolve(process.argv[2] ?? join(webDir, '..', 'build', 'web', 'unit-tests'));

function findTests(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...findTests(path));
    else if (name.endsWith('.test.ts')) found.push(path);
  }
  return found.sort();
}

const entries = findTests(join(webDir, 'tests', 'unit'));
if (entries.length === 0) {
  console.error('no unit tests under web/tests/unit');
  process.exit(1);
}
rmSync(outDir, { recursive: true, force: true });
await build({
  entryPoints: entries,
  outdir: outDir,
  outbase: join(webDir, 'tests', 'unit'),
  outExtension: { '.js': '.mjs' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  sourcemap: 'inline',
  packages: 'external',
  logLevel: 'warning',
});
const outputs = entries.map((e) =>
  join(outDir, e.slice(join(webDir, 'tests', 'unit').length + 1).replace(/\.ts$/, '.mjs')));
const extra = process.argv.includes('--') ? process.argv.slice(process.argv.indexOf('--') + 1) : [];
const run = spawnSync(process.execPath, ['--test', ...extra, ...outputs], { stdio: 'inherit' });
process.exit(run.status ?? 1);
