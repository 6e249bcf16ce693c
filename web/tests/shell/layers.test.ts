// The page's folders are its layers; imports only go downwards:
//   common, judge (pure) ← bridge, media ← tracks ← controller ← ui ← panels ← main.ts,
//   with account and update between ui and main.ts, race (the race-host
//   link) and record (the recorder) below ui, and worker (the judging
//   worker, over judge) below controller; entry.ts starts main.ts or the worker
// and the pure layers touch no DOM, no desktop and no clock of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { posix } from 'node:path';
import { sourceFiles } from './source_files.ts';

const MAY_IMPORT: Record<string, string[]> = {
  common: ['common'],
  judge: ['common', 'judge'],
  bridge: ['common', 'bridge'],
  media: ['common', 'media'],
  tracks: ['common', 'bridge', 'tracks'],
  worker: ['common', 'judge', 'worker'],
  controller: ['common', 'judge', 'bridge', 'media', 'tracks', 'worker', 'controller'],
  ui: ['common', 'judge', 'bridge', 'media', 'tracks', 'controller', 'race', 'record', 'ui'],
  account: ['common', 'bridge', 'ui', 'account'],
  update: ['common', 'bridge', 'ui', 'update'],
  race: ['common', 'bridge', 'race'],
  record: ['common', 'bridge', 'record'],
  panels: ['common', 'bridge', 'tracks', 'controller', 'ui', 'panels'],
  main: ['common', 'judge', 'bridge', 'media', 'tracks', 'controller', 'ui', 'account', 'update', 'race', 'record', 'panels',
    'worker', 'main'],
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
    .filter((f) => ['common', 'judge'].includes(layerOf(f.path)))
    .filter((f) => IMPURE.test(f.text.replace(/\/\/.*$/gm, '')))
    .map((f) => f.path);
  assert.deepEqual(wrong, []);
});
