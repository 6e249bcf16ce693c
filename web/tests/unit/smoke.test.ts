import { test } from 'node:test';
import assert from 'node:assert/strict';

test('the unit-test runner compiles TypeScript', () => {
  const n: number = 1;
  assert.equal(n + 1, 2);
});
