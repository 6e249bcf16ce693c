// Capture formats tried in turn, the texts of capture failures, the frame
// grabber's rule for a seek that did not land on the asked frame, and the
// frame duration read from rounded media times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { captureError, captureRungs, openCaptureStream } from '../../src/media/capture.ts';
import type { MediaDevicesLike } from '../../src/media/capture.ts';
import { frameMatches, frameShownAt, seekTargetOf, shownFrameTime } from '../../src/media/frameGrabber.ts';
import { pickFrame } from '../../src/media/decodedGrabber.ts';
import { exactFrameSeconds } from '../../src/media/frameSource.ts';

const camera = (width: number, height: number, frameRate: number) => ({ deviceId: '', width, height, frameRate });

test('each capture format is tried once, in order', () => {
  const cases: [ReturnType<typeof camera>, string[]][] = [
    [camera(1920, 1080, 60), ['配置参数', '1920×1080@30', '1280×720@30']],
    [camera(1920, 1080, 30), ['配置参数', '1280×720@30']],
    [camera(1280, 720, 30), ['配置参数', '1920×1080@30']],
  ];
  for (const [c, labels] of cases) assert.deepEqual(captureRungs(c).map((r) => r.label), labels);
});

function failingDevices(names: string[]): { devices: MediaDevicesLike; asked: number[] } {
  const asked: number[] = [];
  const devices: MediaDevicesLike = {
    enumerateDevices: async () => [],
    getUserMedia: async (constraints) => {
      asked.push(Number(((constraints.video as MediaTrackConstraints).width as ConstrainULongRange).ideal));
      throw Object.assign(new Error('refused'), { name: names[asked.length - 1] ?? 'TimeoutError' });
    },
  };
  return { devices, asked };
}

test('a format the card refuses steps down; anything else stops at once', async () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    const cases: [string[], number[], string][] = [
      [['OverconstrainedError', 'TimeoutError', 'AbortError'], [1920, 1920, 1280],
        '采集卡没有出图（起流超时）：确认 HDMI 信号已接上、设备没被其它程序占用，或换到 USB3 接口后重试'],
      [['NotAllowedError'], [1920], '采集设备权限被拒绝：请在系统隐私设置中允许应用访问摄像头（采集卡按摄像头处理）'],
      [['OverconstrainedError', 'NotReadableError'], [1920, 1920], '采集设备被其它程序占用：请关闭 OBS / 相机 / 会议软件后重试'],
    ];
    for (const [names, asked, message] of cases) {
      const d = failingDevices(names);
      await assert.rejects(openCaptureStream(camera(1920, 1080, 60), d.devices), { message });
      assert.deepEqual(d.asked, asked);
    }
  } finally {
    console.warn = warn;
  }
  assert.equal(captureError(new Error('坏了')).message, '打开采集设备失败：坏了');
});

test('a grabbed frame is kept only when the picture shown is the asked frame', () => {
  const f = 1 / 30;
  const cases: [boolean, number, number, number, boolean][] = [
    // seeked, reported frame time, element position, asked, kept
    [true, NaN, 2.0, 2.0, true],
    [true, 2.0 - f, 2.0, 2.0, false], // the previous frame is still on show
    [true, 2.0 + f / 3, 2.0, 2.0, true],
    [false, NaN, 2.0, 2.0, false], // timed out with nothing reported: unknown picture
    [false, 2.0, 2.0, 2.0, true],
    [false, 1.2, 2.0, 2.0, false],
  ];
  for (const [seeked, reported, position, asked, kept] of cases) {
    assert.equal(frameMatches(shownFrameTime(seeked, reported, position), asked, f), kept, `${seeked} ${reported}`);
  }
});

test('a mark keeps the frame on show at a play head anywhere inside it, to the millisecond', () => {
  const f = 1 / 30;
  const cases: [number, number, boolean][] = [
    // shown frame time, asked, kept
    [3.8 + f, 3.86, true], // late in the frame
    [3.8, 3.86, false], // the frame before
    [2.0, 2.0, true],
    [2.0005, 2.0, true], // a millisecond-rounded mark of this frame
    [2.002, 2.0, false], // the next frame
    [NaN, 2.0, false],
  ];
  for (const [shown, asked, kept] of cases) assert.equal(frameShownAt(shown, asked, f), kept, `${shown} at ${asked}`);
});

test('a decoded grab takes the frame on show, or for a planned time the nearer of the two around it', () => {
  const cases: [number, number | null, number, boolean, 'held' | 'ahead'][] = [
    // held frame time, next frame time, asked, nearest, taken
    [1.0, 1.0334, 1.0333, true, 'ahead'], // a frame stamped a hair late
    [1.0, 1.0334, 1.0333, false, 'held'],
    [1.0, 1.0333, 1.01, true, 'held'],
    [3.9667, null, 3.99, true, 'held'], // the last frame
  ];
  for (const [held, ahead, asked, nearest, taken] of cases) assert.equal(pickFrame(held, ahead, asked, nearest), taken, `${asked}`);
});

test('a grab seeks into the asked frame, never past its middle nor the end', () => {
  const f = 1 / 30;
  const cases: [number, number, number][] = [
    // asked, duration, seek position
    [2.0, 40, 2.0 + 0.4 * f],
    [0, 40, 0.4 * f],
    [39.999, 40, 39.999], // the last millisecond stays the last
    [0, 0.01, 0.009],
  ];
  for (const [asked, duration, position] of cases) assert.ok(Math.abs(seekTargetOf(asked, f, duration) - position) < 1e-9, `${asked}`);
});

test('a frame gap measured on rounded media times is the exact gap of a usual rate, else itself', () => {
  const micro = (s: number): number => Math.round(s * 1e6) / 1e6;
  const cases: [number, number][] = [
    [micro(1 / 60), 1 / 60],
    [micro(1 / 30), 1 / 30],
    [micro(1001 / 30000), 1001 / 30000],
    [micro(1001 / 60000), 1001 / 60000],
    [micro(1 / 240), 1 / 240],
    [0.08, 1 / 12.5],
    [0.0371, 0.0371],
  ];
  for (const [gap, exact] of cases) assert.equal(exactFrameSeconds(gap), exact, `gap ${gap}`);
});
