// The page's folders are its layers; imports only go downwards, each folder
// to itself and those named in its row (the README's layer list follows this
// table), and the pure layers (common, judge, results) touch no DOM, no
// desktop and no clock of their own. entry.ts starts main.ts or, in the
// judging worker, the worker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { posix } from 'node:path';
import { sourceFiles } from './sourceFiles.ts';

const MAY_IMPORT: Record<string, string[]> = {
  common: ['common'],
  judge: ['common', 'judge'],
  results: ['common', 'judge', 'results'],
  bridge: ['common', 'results', 'bridge'],
  media: ['common', 'media'],
  tracks: ['common', 'bridge', 'tracks'],
  worker: ['common', 'judge', 'worker'],
  record: ['common', 'bridge', 'record'],
  controller: ['common', 'judge', 'results', 'bridge', 'media', 'tracks', 'worker', 'controller'],
  race: ['common', 'results', 'bridge', 'controller', 'race'],
  ui: ['common', 'judge', 'results', 'bridge', 'media', 'tracks', 'controller', 'race', 'record', 'ui'],
  account: ['common', 'bridge', 'ui', 'account'],
  update: ['common', 'bridge', 'ui', 'update'],
  panels: ['common', 'results', 'bridge', 'tracks', 'controller', 'ui', 'panels'],
  main: ['common', 'judge', 'results', 'bridge', 'media', 'tracks', 'record', 'worker', 'controller', 'race', 'ui',
    'account', 'update', 'panels', 'main'],
};

// Packages, each with the files that may import it.
const PACKAGE_HOMES: Record<string, string[]> = {
  mediabunny: ['media/decodedFrames.ts', 'record/fragmentedMp4.ts'],
};

function layerOf(path: string): string {
  return path === 'main.ts' || path === 'entry.ts' ? 'main' : (path.split('/')[0] ?? '');
}

const files = sourceFiles();

test('every source file sits in a known layer', () => {
  for (const f of files) assert.ok(layerOf(f.path) in MAY_IMPORT, `${f.path}: not in a layer folder`);
});

test('imports go only to the same or a lower layer', () => {
  const wrong: string[] = [];
  for (const f of files) {
    const from = layerOf(f.path);
    for (const m of f.text.matchAll(/(?:^|\s)(?:import|export)\b[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(?\s*['"]([^'"]+)['"]/g)) {
      const spec = m[1] ?? m[2] ?? '';
      if (!spec.startsWith('.')) {
        if (PACKAGE_HOMES[spec]?.includes(f.path)) continue;
        wrong.push(`${f.path}: imports the package ${spec}`);
        continue;
      }
      const target = posix.normalize(posix.join(posix.dirname(f.path), spec));
      const to = layerOf(target);
      if (target.startsWith('..') || !(MAY_IMPORT[from] ?? []).includes(to)) wrong.push(`${f.path} → ${target}`);
    }
  }
  assert.deepEqual(wrong, []);
});

const IMPURE = /\b(?:document|window|localStorage|navigator)\s*\.|\bDate\.now\s*\(|\bperformance\.now\s*\(|\b(?:setTimeout|setInterval|requestAnimationFrame)\s*\(/;

test('the pure layers use no DOM, storage or clock', () => {
  const wrong = files
    .filter((f) => ['common', 'judge', 'results'].includes(layerOf(f.path)))
    .filter((f) => IMPURE.test(f.text.replace(/\/\/.*$/gm, '')))
    .map((f) => f.path);
  assert.deepEqual(wrong, []);
});
