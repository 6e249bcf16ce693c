// The judge's stored settings: defaults, clamping, and a client key made once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JUDGE_SETTINGS_KEY, completeJudgeSettings, readJudgeSettings } from '../../../src/race/judgeSettings.ts';
import { useStorage } from '../../shell/memoryStorage.ts';

// stored → name, cap, timingCapable, localLapCount
const cases: [unknown, string, number, boolean, number][] = [
  [null, '视觉判定器', 4, true, 3],
  [{ name: '  北门  ', cap: 2.6, timingCapable: false, localLapCount: 45 }, '北门', 3, false, 30],
  [{ name: '   ', cap: 0, timingCapable: 'no', localLapCount: 'x' }, '视觉判定器', 4, true, 3],
  [{ cap: -3, localLapCount: 0.2 }, '视觉判定器', 1, true, 1],
  ['not an object', '视觉判定器', 4, true, 3],
];

test('stored settings are completed and clamped', () => {
  for (const [stored, name, cap, timingCapable, localLapCount] of cases) {
    const s = completeJudgeSettings(stored, () => 'new-key');
    assert.deepEqual(s, { name, cap, timingCapable, clientKey: 'new-key', localLapCount }, JSON.stringify(stored));
  }
});

test('the client key is made on the first read and kept', () => {
  const store = useStorage();
  store.setItem(JUDGE_SETTINGS_KEY, '{broken');
  const first = readJudgeSettings();
  assert.match(first.clientKey, /^[0-9a-f-]{36}$/);
  assert.equal(JSON.parse(store.getItem(JUDGE_SETTINGS_KEY) ?? '{}').clientKey, first.clientKey);
  assert.equal(readJudgeSettings().clientKey, first.clientKey);
});
