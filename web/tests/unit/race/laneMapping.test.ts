// Which host lane each judged local lane reports to: one to one always.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { laneMap, laneMappingText, localOnlyWarning, toHostLane, toLocalLane } from '../../../src/common/laneMapping.ts';

// locals, assigned → [local, host] pairs and the local-only lanes
const cases: [string, number[], number[], [number, number][], number[]][] = [
  ['no assignment', [1, 2, 3, 4], [], [], []],
  ['one local lane takes the assigned lane', [1], [3], [[1, 3]], []],
  ['one local lane keeps its own number when assigned', [2], [1, 2], [[2, 2]], []],
  ['one local lane, another number', [1], [3, 4], [[1, 3]], []],
  ['equal counts map by position', [1, 2, 3, 4], [5, 6, 7, 8], [[1, 5], [2, 6], [3, 7], [4, 8]], []],
  ['partial overlap of equal counts', [1, 2], [2, 3], [[1, 2], [2, 3]], []],
  ['fewer assigned, no shared number', [1, 2, 3, 4], [5, 6, 7], [], [1, 2, 3, 4]],
  ['fewer assigned, shared numbers', [1, 2, 3, 4], [2, 3], [[2, 2], [3, 3]], [1, 4]],
  ['more assigned than locals', [1, 3], [1, 2, 3], [[1, 1], [3, 3]], []],
  ['unsorted input', [3, 1], [4, 2], [[1, 2], [3, 4]], []],
];

test('the lane mapping is one to one', () => {
  for (const [name, locals, assigned, pairs, localOnly] of cases) {
    const map = laneMap(locals, assigned);
    assert.deepEqual(map.pairs.map((p) => [p.local, p.host]), pairs, name);
    assert.deepEqual(map.localOnly, localOnly, name);
    const hosts = map.pairs.map((p) => p.host);
    assert.equal(new Set(hosts).size, hosts.length, `${name}: two local lanes on one host lane`);
    for (const p of map.pairs) assert.equal(toLocalLane(map, toHostLane(map, p.local) as number), p.local, name);
  }
});

test('the mapping and the local-only lanes in words', () => {
  const map = laneMap([1, 2, 3, 4], [2, 3]);
  assert.equal(toHostLane(map, 1), null);
  assert.equal(toLocalLane(map, 5), null);
  assert.equal(laneMappingText(map), '');
  assert.equal(localOnlyWarning(map), '本地 1、4 号道没有对应的主机赛道，只在本机计时');
  assert.equal(laneMappingText(laneMap([1, 2], [2, 3])), '通道映射：本地 1 号 → 主机 2 号；本地 2 号 → 主机 3 号');
});
