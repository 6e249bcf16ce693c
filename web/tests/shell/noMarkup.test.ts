// Text from files, peers and services reaches the page as text only; no
// source builds markup from strings or evaluates code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sourceFiles } from './sourceFiles.ts';

const FORBIDDEN = [/\binnerHTML\b/, /\bouterHTML\b/, /\binsertAdjacentHTML\b/, /\bdocument\.write\b/,
  /\beval\s*\(/, /\bnew\s+Function\s*\(/];

test('no source writes markup or evaluates code', () => {
  const found: string[] = [];
  for (const f of sourceFiles()) {
    f.text.split('\n').forEach((line, i) => {
      for (const pattern of FORBIDDEN) if (pattern.test(line)) found.push(`${f.path}:${i + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});
