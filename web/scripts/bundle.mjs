// Bundles the page into exactly the six files the desktop embeds:
//   index.html, app-icon.svg, brand-logo.svg,
//   assets/main.<hash>.js, assets/page.<hash>.css, assets/qx_core.<hash>.wasm
// The script learns the module's hashed name through a define, and
// index.html is rewritten to name the hashed script and style sheet.
//   node scripts/bundle.mjs --wasm <qx_core.wasm> --out <dist folder>
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));

function option(name) {
  const at = process.argv.indexOf(name);
  const value = at > 0 ? process.argv[at + 1] : undefined;
  if (!value) {
    console.error(`usage: node scripts/bundle.mjs --wasm <qx_core.wasm> --out <folder> (missing ${name})`);
    process.exit(2);
  }
  return resolve(value);
}

// Build settings that name web addresses must be plain https addresses.
function urlSetting(name, fallback) {
  const value = process.env[name] ?? fallback;
  let url;
  try {
    url = new URL(value);
  } catch {
    url = null;
  }
  if (!url || url.protocol !== 'https:' || url.username || url.password) {
    console.error(`${name} must be a plain https:// address, not '${value}'`);
    process.exit(2);
  }
  return url.href;
}

// The account service's settings are optional (empty: not configured); a
// key given must be printable ASCII of its fixed length. Their values are
// never printed.
function accountSetting(name, length) {
  const value = process.env[name] ?? '';
  if (value !== '' && (value.length !== length || !/^[\x20-\x7e]+$/.test(value))) {
    console.error(`${name} must be ${length} printable ASCII characters`);
    process.exit(2);
  }
  return value;
}
const accountBase = process.env['QX_ACCOUNT_API_BASE'] ? urlSetting('QX_ACCOUNT_API_BASE', '').replace(/\/+$/, '') : '';

const wasmPath = option('--wasm');
const outDir = option('--out');
const wasm = readFileSync(wasmPath);
const wasmName = `qx_core.${createHash('sha256').update(wasm).digest('hex').slice(0, 16)}.wasm`;

// Built next to the old output and swapped in whole, so a failed build
// never leaves a half-written page for the desktop to embed.
const stage = `${outDir}.partial`;
rmSync(stage, { recursive: true, force: true });
mkdirSync(join(stage, 'assets'), { recursive: true });

const result = await build({
  entryPoints: { main: join(webDir, 'src', 'entry.ts'), page: join(webDir, 'src', 'styles', 'page.css') },
  outdir: join(stage, 'assets'),
  entryNames: '[name].[hash]',
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: ['es2020', 'chrome109', 'safari15'],
  minify: true,
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
  define: {
    __QX_CORE_MODULE_URL__: JSON.stringify(`/assets/${wasmName}`),
    __QX_SITE_URL__: JSON.stringify(urlSetting('QX_SITE_URL', 'https://www.kelmora.invalid/')),
    __QX_HELP_URL__: JSON.stringify(urlSetting('QX_HELP_URL', 'https://www.kelmora.invalid/quorvex/help/')),
    __QX_ACCOUNT_API_BASE__: JSON.stringify(accountBase),
    __QX_ACCOUNT_KEY_SEED__: JSON.stringify(accountSetting('QX_ACCOUNT_KEY_SEED', 33)),
    __QX_ACCOUNT_KEY_INFO__: JSON.stringify(accountSetting('QX_ACCOUNT_KEY_INFO', 20)),
  },
});

const outputs = Object.keys(result.metafile.outputs).map((p) => resolve(p));
const script = outputs.find((p) => p.endsWith('.js'));
const sheet = outputs.find((p) => p.endsWith('.css'));
if (!script || !sheet || outputs.length !== 2) {
  console.error('bundle: expected one script and one style sheet, got', outputs);
  process.exit(1);
}

let html = readFileSync(join(webDir, 'index.html'), 'utf8');
for (const [from, to] of [['/assets/main.js', script], ['/assets/page.css', sheet]]) {
  const named = `"${from}"`;
  if (html.split(named).length !== 2) {
    console.error(`bundle: index.html must name ${from} exactly once`);
    process.exit(1);
  }
  html = html.replace(named, `"/assets/${basename(to)}"`);
}
writeFileSync(join(stage, 'index.html'), html);
copyFileSync(join(webDir, 'static', 'app-icon.svg'), join(stage, 'app-icon.svg'));
copyFileSync(join(webDir, 'static', 'brand-logo.svg'), join(stage, 'brand-logo.svg'));
copyFileSync(wasmPath, join(stage, 'assets', wasmName));

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [relative(stage, path)];
  });
}
const files = listFiles(stage).sort();
if (files.length !== 6) {
  console.error('bundle: the page must be exactly six files, got', files);
  process.exit(1);
}
mkdirSync(dirname(outDir), { recursive: true });
rmSync(outDir, { recursive: true, force: true });
renameSync(stage, outDir);
console.log(`page: ${files.join(', ')}`);
