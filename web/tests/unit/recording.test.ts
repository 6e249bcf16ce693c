import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  evenSize, pickRecordingFormat, recordingBitrate, recordingFallbackStem, recordingFileName, recordingStamp,
  sanitizeFileStem,
} from '../../src/common/recording.ts';

const at = new Date(2026, 4, 3, 9, 7, 5);

test('file stems drop the characters no file system takes and fold white space', () => {
  const cases: [string, string][] = [
    ['春季赛/第 2 轮: 决赛', '春季赛第 2 轮 决赛'],
    ['a\\b*c?d"e<f>g|h', 'abcdefgh'],
    ['  two \t\n  blanks  ', 'two blanks'],
    ['x'.repeat(100), 'x'.repeat(80)],
    [`${'y'.repeat(79)} z`, 'y'.repeat(79)],
    ['///', ''],
  ];
  for (const [text, stem] of cases) assert.equal(sanitizeFileStem(text), stem, text);
});

test('recording names: the event, else the lane or the whole picture, then the local stamp', () => {
  assert.equal(recordingStamp(at), '20260503_090705');
  const cases: [string, number, string, string][] = [
    ['', 3, 'mp4', '通道3_20260503_090705.mp4'],
    ['', 0, 'webm', '采集_20260503_090705.webm'],
    ['  :/ ', 2, 'mp4', '通道2_20260503_090705.mp4'],
    ['Heat 4: A/B', 0, 'mp4', 'Heat 4 AB_20260503_090705.mp4'],
  ];
  for (const [event, lane, ext, name] of cases) {
    assert.equal(recordingFileName(event, recordingFallbackStem(lane), ext, at), name);
  }
});

test('bit rates: a tenth of a bit per pixel and frame, clamped; unknown sizes and rates defaulted', () => {
  const cases: [number, number, number, number][] = [
    [1920, 1080, 60, 12_441_600],
    [640, 360, 30, 2_500_000],
    [3840, 2160, 60, 20_000_000],
    [1920, 1080, 0, 6_220_800],
    [1920, 1080, 4.9, 6_220_800],
    [0, 1080, 60, 12_441_600],
    [1280, -1, 30, 6_220_800],
    [1280, 720, Number.NaN, 2_764_800],
  ];
  for (const [w, h, fps, bits] of cases) assert.equal(recordingBitrate(w, h, fps), bits, `${w}×${h}@${fps}`);
});

test('even sizes', () => {
  const cases: [number, number][] = [[961, 960], [541, 540], [960, 960], [959.6, 960], [1, 2], [0, 2], [-5, 2]];
  for (const [n, even] of cases) assert.equal(evenSize(n), even, String(n));
});

test('the format ladder: H.264 in MP4 first, WebM without a codec last, none means WebM by default', () => {
  const pick = (supported: string[]) => pickRecordingFormat((t) => supported.includes(t));
  assert.deepEqual(pick(['video/webm', 'video/mp4;codecs=avc1.42E01E']), { mimeType: 'video/mp4;codecs=avc1.42E01E', extension: 'mp4' });
  assert.deepEqual(pick(['video/webm;codecs=vp8', 'video/webm;codecs=vp9']), { mimeType: 'video/webm;codecs=vp9', extension: 'webm' });
  assert.deepEqual(pick(['video/mp4']), { mimeType: 'video/mp4', extension: 'mp4' });
  assert.deepEqual(pick([]), { mimeType: null, extension: 'webm' });
});
