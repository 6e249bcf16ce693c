// Bundles and runs the page's track-save benchmark in node; prints its times.
// The same save in Chromium, with the longest task and the worst gap between
// animation frames: npm run bench:track-save.
//   node scripts/bench-track-save.mjs
import { build } from 'esbuild';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const out = mkdtempSync(join(tmpdir(), 'qx-bench-'));
try {
  await build({
    entryPoints: [join(webDir, 'tests', 'bench', 'trackSave.ts')], outfile: join(out, 'trackSave.mjs'), bundle: true,
    platform: 'node', format: 'esm', target: 'node20', packages: 'external', logLevel: 'warning',
  });
  const run = spawnSync(process.execPath, [join(out, 'trackSave.mjs')], { stdio: 'inherit' });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
