import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fillSetIndices,
  groupMarksBySet,
  nextSetIndex,
  renumberSetsBySource,
  sampleFromVideo,
  sampleSourceKey,
} from '../../src/common/sampleSource.ts';

test('source keys and video matching', () => {
  const a = { videoPath: '/Race/Heat.mp4', videoName: 'Heat.mp4' };
  const b = { videoPath: '/race/heat.mp4', videoName: 'heat.mp4' };
  assert.equal(sampleSourceKey(a), sampleSourceKey(b));
  assert.equal(sampleFromVideo(a, { path: b.videoPath }), false);
  const cases: Array<[object, string]> = [
    [{ cacheId: 'c1', videoPath: '/x' }, 'cache:c1'],
    [{ videoPath: '' , videoName: 'n' }, 'path:'],
    [{ videoName: 'n' }, 'name:n'],
    [{ videoId: 'clip.mp4' }, 'name:clip.mp4'],
    [{}, 'unknown'],
  ];
  for (const [item, key] of cases) assert.equal(sampleSourceKey(item), key);
  assert.equal(sampleFromVideo({ cacheId: 'c1', videoPath: '/x' }, { cacheId: 'c2', path: '/x' }), false);
  assert.equal(sampleFromVideo({ videoName: 'n' }, { label: 'n' }), true);
  assert.equal(sampleFromVideo({ videoName: '' }, { name: '' }), false);
});

test('set indices', () => {
  const items = [{ videoName: 'a' }, { videoName: 'b', setIndex: 4 }, { videoName: 'a', setIndex: 1.5 }, { videoName: 'b' }, { videoName: 'c' }];
  assert.equal(nextSetIndex(items), 5);
  const filled = fillSetIndices(items);
  assert.deepEqual(filled.map((m) => m.setIndex), [5, 4, 5, 4, 6]);
  assert.equal(filled[1], items[1]);
  const marks = [
    { videoName: 'x', setIndex: 3, mediaTime: 2 },
    { videoName: 'y', setIndex: 1, mediaTime: 1 },
    { videoName: 'x', setIndex: 5, mediaTime: 0 },
  ];
  assert.deepEqual(renumberSetsBySource(marks).map((m) => m.setIndex), [1, 0, 1]);
  const settled = [{ videoName: 'y', setIndex: 0, mediaTime: 1 }, { videoName: 'x', setIndex: 1, mediaTime: 2 }];
  assert.equal(renumberSetsBySource(settled), settled);
  const groups = groupMarksBySet([...marks, { videoName: 'z', mediaTime: 9 }]);
  assert.deepEqual(groups.map((g) => [g.setIndex, g.videoName, g.marks.map((m) => m.mediaTime)]), [
    [0, 'z', [9]],
    [1, 'y', [1]],
    [3, 'x', [2]],
    [5, 'x', [0]],
  ]);
});
