// Compiles the unit tests (TypeScript, node only) with esbuild and runs them
// with node's own test runner. Node 20 cannot run TypeScript by itself.
//   node scripts/unit-tests.mjs [outdir] [-- extra node --test args]
import { build } from 'esbuild';
import { existsSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
// The first argument names the output folder unless it is an option (it is
// emptied, so an option must never be taken for it).
const named = process.argv[2] && !process.argv[2].startsWith('-') ? process.argv[2] : undefined;
const outDir = resolve(named ?? join(webDir, '..', 'build', 'web', 'unit-tests'));

const BUNDLED_PACKAGES = new Set(['mediabunny']);

function findTests(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...findTests(path));
    else if (name.endsWith('.test.ts')) found.push(path);
  }
  return found.sort();
}

// The pure logic's tests (tests/unit) and the page shell's node tests
// (tests/shell: layer rules, the bridge's browser fallbacks, geometry); the
// shell's compiled tests go to a sub-folder so the unit tests' paths stay.
const roots = [
  { dir: join(webDir, 'tests', 'unit'), out: outDir },
  { dir: join(webDir, 'tests', 'shell'), out: join(outDir, 'shell') },
].filter((root) => existsSync(root.dir));
const outputs = [];
rmSync(outDir, { recursive: true, force: true });
for (const root of roots) {
  const entries = findTests(root.dir);
  if (entries.length === 0) continue;
  await build({
    entryPoints: entries,
    outdir: root.out,
    outbase: root.dir,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    sourcemap: 'inline',
    // Packages load from node_modules at run time, except those the page
    // bundles into its own code (the output folder has no node_modules).
    plugins: [{
      name: 'page-packages',
      setup(b) {
        b.onResolve({ filter: /^[^./]/ }, (args) => (BUNDLED_PACKAGES.has(args.path) ? undefined : { path: args.path, external: true }));
      },
    }],
    logLevel: 'warning',
  });
  outputs.push(...entries.map((e) => join(root.out, e.slice(root.dir.length + 1).replace(/\.ts$/, '.mjs'))));
}
if (outputs.length === 0) {
  console.error('no unit tests under web/tests/unit or web/tests/shell');
  process.exit(1);
}
const extra = process.argv.includes('--') ? process.argv.slice(process.argv.indexOf('--') + 1) : [];
const run = spawnSync(process.execPath, ['--test', ...extra, ...outputs], { stdio: 'inherit', cwd: webDir });
process.exit(run.status ?? 1);
