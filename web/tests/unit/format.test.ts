import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampIndex,
  fileStamp,
  firstGateKindRule,
  formatMinSec,
  formatMinSecHundredths,
  formatPercent,
  formatSavedAt,
  formatScorePercent,
  SAMPLE_GAP_HELP,
} from '../../src/common/format.ts';

test('formatters', () => {
  const cases: Array<[string, string]> = [
    [formatMinSec(0), '0:00'],
    [formatMinSec(65), '1:05'],
    [formatMinSec(3700), '61:40'],
    [formatMinSec(-3), '0:00'],
    [formatMinSec(59.99), '0:59'],
    [formatMinSec(NaN), '0:00'],
    [formatMinSecHundredths(3.2), '0:03.20'],
    [formatMinSecHundredths(65.5), '1:05.50'],
    [formatMinSecHundredths(59.999), '1:00.00'],
    [formatMinSecHundredths(-1), '0:00.00'],
    [formatPercent(0.5), '50%'],
    [formatPercent(0.5, 1), '50.0%'],
    [formatPercent(0.12345, 2), '12.35%'],
    [formatScorePercent(-1), '—'],
    [formatScorePercent(-1 + 1e-10), '—'],
    [formatScorePercent(NaN), '—'],
    [formatScorePercent(Infinity), '—'],
    [formatScorePercent(0), '0%'],
    [formatScorePercent(0.855), '86%'],
    [formatScorePercent(-0.5), '-50%'],
    [fileStamp(new Date(2026, 11, 5, 9, 5, 7)), '20261205-090507'],
    [formatSavedAt(new Date(2026, 11, 15, 9, 5).getTime()), '2026-12-15 09:05'],
    [formatSavedAt(0), '时间未知'],
    [formatSavedAt(undefined), '时间未知'],
    [firstGateKindRule(1, 'both'), 'both'],
    [firstGateKindRule(2, 'both'), 'middle'],
    [firstGateKindRule(3, 'start'), 'start'],
  ];
  cases.forEach(([got, want], i) => assert.equal(got, want, `case ${i}`));
});

test('clampIndex', () => {
  const cases: Array<[number, number, number]> = [
    [5, 3, 2],
    [5, 0, 0],
    [1.9, 3, 1],
    [-2, 3, 0],
    [NaN, 3, 0],
    [0, -1, 0],
  ];
  for (const [index, count, want] of cases) assert.equal(clampIndex(index, count), want, `${index} of ${count}`);
});

test('the sampling gap help has thirteen lines', () => {
  const lines = SAMPLE_GAP_HELP.split('\n');
  assert.equal(lines.length, 13);
  assert.deepEqual([1, 6, 8, 11].map((i) => lines[i]), ['', '', '', '']);
});
