// Bundles the window tests' pages (the page's own bridge modules and the
// recorder in small pages of their own, and the whole page with test seams)
// that the desktop harness serves under "/__pagetest/".
//   node scripts/window-test-page.mjs --out <folder> --page <built page folder>
import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const at = process.argv.indexOf('--out');
if (at < 0 || !process.argv[at + 1]) {
  console.error('usage: node scripts/window-test-page.mjs --out <folder>');
  process.exit(2);
}
const outDir = resolve(process.argv[at + 1]);
const pageAt = process.argv.indexOf('--page');
const pageAssets = pageAt > 0 && process.argv[pageAt + 1] ? join(resolve(process.argv[pageAt + 1]), 'assets') : '';
// The whole page and the bridge page's module check need the judge core
// module of the built page.
const coreModule = pageAssets && existsSync(pageAssets)
  ? readdirSync(pageAssets).find((n) => n.startsWith('qx_core.') && n.endsWith('.wasm')) : undefined;
rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
// Every bundle is for the web view, with the built page's judge core module.
const bundle = (entryPoints, plugins = []) => build({
  entryPoints, plugins,
  outdir: outDir,
  bundle: true,
  define: coreModule ? { __QX_CORE_MODULE_URL__: JSON.stringify(`/assets/${coreModule}`) } : {},
  format: 'esm',
  platform: 'browser',
  target: ['es2020', 'safari15'],
  logLevel: 'warning',
});

await bundle([join(webDir, 'tests', 'window', 'bridge.ts'), join(webDir, 'tests', 'window', 'recording.ts')]);
// The pixel parity check: the page's frame reads against qx-cli's frames.
await bundle([join(webDir, 'tests', 'window', 'pixels.ts')]);
copyFileSync(join(webDir, 'tests', 'window', 'pixels.html'), join(outDir, 'pixels.html'));
for (const page of ['bridge.html', 'recording.html']) copyFileSync(join(webDir, 'tests', 'window', page), join(outDir, page));

// The whole page with the seam of closing.ts, beside its own style sheet.
await bundle({ closing: join(webDir, 'tests', 'window', 'closing.ts'), 'closing-page': join(webDir, 'src', 'styles', 'page.css') });
const pageHtml = (script) => readFileSync(join(webDir, 'index.html'), 'utf8')
  .replace('/assets/main.js', `/__pagetest/${script}`)
  .replace('/assets/page.css', '/__pagetest/closing-page.css');
writeFileSync(join(outDir, 'closing.html'), pageHtml('closing.js'));

// The whole page judging a local video; its one seam is the open dialog's
// answer (tests/window/pickedFile.ts stands in for the page's file bridge).
const pickedFile = join(webDir, 'tests', 'window', 'pickedFile.ts');
const dialogSeam = {
  name: 'picked-file',
  setup(b) {
    b.onResolve({ filter: /bridge\/files\.ts$/ }, (args) =>
      (args.importer === pickedFile ? undefined : { path: pickedFile }));
  },
};
await bundle({ judging: join(webDir, 'tests', 'window', 'judging.ts'), interrupted: join(webDir, 'tests', 'window', 'interrupted.ts') },
  [dialogSeam]);
writeFileSync(join(outDir, 'judging.html'), pageHtml('judging.js'));
writeFileSync(join(outDir, 'interrupted.html'), pageHtml('interrupted.js'));
// The whole page showing the test displays for the screenshots, with the same seam.
await bundle({ displays: join(webDir, 'tests', 'window', 'displays.ts') }, [dialogSeam]);
writeFileSync(join(outDir, 'displays.html'), pageHtml('displays.js'));
