// The bridge's pure pieces and its browser-mode fallbacks (node has no
// desktop page object, so every wrapper takes its browser path here).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { IN_DESKTOP } from '../../src/bridge/desktop.ts';
import { bytesToBase64Chunked } from '../../src/bridge/base64.ts';
import { readDataDir, readDeviceConfig } from '../../src/bridge/config.ts';
import { fileNameOf } from '../../src/bridge/files.ts';
import { BROWSER_RECORDING_FULL, memoryRecordingSink } from '../../src/bridge/recording.ts';
import { DEVICE_CONFIG_KEY, LEGACY_CONFIG_KEY, TRACK_KEY_PREFIX } from '../../src/bridge/storage.ts';
import { deleteTrack, listTracks, readTrack, trackSummaryOf, writeTrack } from '../../src/bridge/tracks.ts';
import { preparedVideoOf } from '../../src/bridge/video.ts';
import { useStorage } from './memoryStorage.ts';

test('node runs the bridge in browser mode', async () => {
  assert.equal(IN_DESKTOP, false);
  assert.equal(await readDataDir(), '浏览器模式（无数据目录）');
});

test('fileNameOf takes the part after the last separator of either kind', () => {
  const cases: [string, string][] = [
    ['C:\\videos/day 1\\race.ts', 'race.ts'],
    ['/home/pilot/videos\\a/b.mp4', 'b.mp4'],
    ['plain.mkv', 'plain.mkv'],
    ['/ends/with/', ''],
    ['C:\\ends\\', ''],
    ['', ''],
  ];
  for (const [path, name] of cases) assert.equal(fileNameOf(path), name, path);
});

test('base64 of chunks matches the standard encoding across slice borders', () => {
  for (const size of [0, 1, 2, 3, 32767, 32768, 32769, 65536 * 3 + 5]) {
    const bytes = new Uint8Array(randomBytes(size));
    assert.equal(bytesToBase64Chunked(bytes), Buffer.from(bytes).toString('base64'), `size ${size}`);
  }
});

test('prepared videos name their cache id only when remuxed', () => {
  const cases: [string, { path: string; remuxed: boolean; message: string }, string | null, string][] = [
    ['/v/a.mp4', { path: '/v/a.mp4', remuxed: false, message: '' }, null, 'a.mp4'],
    ['C:\\v\\race.ts', { path: '/cache/0123456789abcdef.mp4', remuxed: true, message: '已换容器' }, '0123456789abcdef', 'race.ts'],
    ['/v/x.mkv', { path: '/cache/.mp4', remuxed: true, message: '' }, null, 'x.mkv'],
    ['/v/', { path: '/cache/', remuxed: false, message: '' }, null, '视频'],
  ];
  for (const [path, answer, cacheId, originalName] of cases) {
    const v = preparedVideoOf(path, answer, 'quorvex-media://localhost/0f');
    assert.equal(v.cacheId, cacheId, path);
    assert.equal(v.originalName, originalName, path);
    assert.equal(v.note, answer.message);
    assert.equal(v.url, 'quorvex-media://localhost/0f', 'playback takes the media address');
  }
});

test('track summaries count gates and template frames of what is there', () => {
  const cases: [unknown, { name: string; savedAt: number; gates: number; frames: number }][] = [
    [{ name: '  室内赛道 ', savedAt: 5, gates: [{ signatures: { before: [1], cross: [1, 2], after: 'x' } }, {}] },
      { name: '室内赛道', savedAt: 5, gates: 2, frames: 3 }],
    [{ name: '   ', gates: 'none' }, { name: 'key-name', savedAt: 99, gates: 0, frames: 0 }],
    [null, { name: 'key-name', savedAt: 99, gates: 0, frames: 0 }],
    [{ savedAt: '5', gates: [{ signatures: null }] }, { name: 'key-name', savedAt: 99, gates: 1, frames: 0 }],
  ];
  for (const [doc, want] of cases) {
    assert.deepEqual(trackSummaryOf('key-name', doc, 99), { ...want, path: '' });
  }
});

test('browser track store: list newest first, bad entries skipped, delete twice', async () => {
  const store = useStorage();
  store.setItem(`${TRACK_KEY_PREFIX}old`, JSON.stringify({ savedAt: 1 }));
  store.setItem(`${TRACK_KEY_PREFIX}broken`, '{not json');
  store.setItem(`${TRACK_KEY_PREFIX}a`, JSON.stringify({ savedAt: 7 }));
  store.setItem(`${TRACK_KEY_PREFIX}b`, JSON.stringify({ savedAt: 7 }));
  store.setItem('other', JSON.stringify({ savedAt: 9 }));
  assert.deepEqual((await listTracks()).map((t) => t.name), ['a', 'b', 'old']);
  await assert.rejects(readTrack('broken'), { message: '赛道文件不是合法 JSON' });
  assert.equal(await readTrack('missing'), null);
  assert.equal(await deleteTrack('a'), true);
  assert.equal(await deleteTrack('a'), false);
});

test('browser track store refuses what it cannot hold and keeps what it had', async () => {
  const store = useStorage(200);
  await writeTrack('t', JSON.stringify({ name: 't', savedAt: 3, gates: [] }));
  const kept = store.getItem(`${TRACK_KEY_PREFIX}t`);
  await assert.rejects(writeTrack('t', JSON.stringify({ name: 't', pad: 'x'.repeat(400) })), /浏览器本地存储空间不足，赛道「t」没有保存/);
  await assert.rejects(writeTrack('t', '{bad'), { message: '赛道文件不是合法 JSON' });
  assert.equal(store.getItem(`${TRACK_KEY_PREFIX}t`), kept);
});

test('browser track store keeps tracks compact and reads both forms', async () => {
  // Sampled signatures: the two-space text is far larger than the compact one.
  const doc = { name: 't', savedAt: 3, gates: [{ id: 'g', signatures: { cross: [{ cols: 4, rows: 3, gray: Array.from({ length: 400 }, (_, i) => i / 7) }] } }] };
  const spaced = JSON.stringify(doc, null, 2);
  const store = useStorage(JSON.stringify(doc).length + 200);
  assert.ok(spaced.length > JSON.stringify(doc).length + 200);
  await writeTrack('t', spaced);
  assert.deepEqual(await readTrack('t'), doc);
  store.removeItem(`${TRACK_KEY_PREFIX}t`);
  const small = { name: 's', savedAt: 4, gates: [] };
  store.setItem(`${TRACK_KEY_PREFIX}s`, JSON.stringify(small, null, 2));
  assert.deepEqual(await readTrack('s'), small);
});

test('browser device configuration: legacy moved once, broken text gives null', async () => {
  const store = useStorage();
  assert.equal(await readDeviceConfig(), null);
  store.setItem(LEGACY_CONFIG_KEY, '{"laneCount":1}');
  assert.deepEqual(await readDeviceConfig(), { laneCount: 1 });
  assert.equal(store.getItem(LEGACY_CONFIG_KEY), null);
  assert.deepEqual(await readDeviceConfig(), { laneCount: 1 });
  store.setItem(DEVICE_CONFIG_KEY, '{broken');
  assert.equal(await readDeviceConfig(), null);
});

test('a browser recording past its limit refuses the write and still delivers what it kept', async () => {
  const delivered: { blob: Blob; name: string }[] = [];
  const sink = memoryRecordingSink('lane1.webm', (blob, name) => delivered.push({ blob, name }), 10);
  await sink.write(new Uint8Array(6));
  await assert.rejects(sink.write(new Uint8Array(5)), { message: BROWSER_RECORDING_FULL });
  await sink.write(new Uint8Array(4));
  assert.deepEqual(await sink.close(), { path: '浏览器已下载 lane1.webm', bytes: 10 });
  assert.equal(delivered[0]?.blob.size, 10);
  assert.equal(delivered[0]?.blob.type, 'video/webm');
  const mp4: Blob[] = [];
  await memoryRecordingSink('a.MP4', (blob) => mp4.push(blob)).close();
  assert.equal(mp4[0]?.type, 'video/mp4');
});
