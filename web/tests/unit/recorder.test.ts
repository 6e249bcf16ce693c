// The recorder and the page's record controls against a scripted media
// recorder and sink: the order of writes, the faults of a recorder that
// ended by itself, failed appends, and starts that overlap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { RecordingSink } from '../../src/bridge/recording.ts';
import {
  ALREADY_RECORDING, LATE_STOP_EVENT_MS, NO_RECORDING_ENCODER, NO_VIDEO_TRACK, NOT_RECORDING, Recorder,
} from '../../src/record/recorder.ts';
import type { EncodingRecorder, PlatformRecorder, RecorderPlatform, RecordingOptions } from '../../src/record/recorder.ts';
import { avcCodecFor, BASELINE_AVC, pickEncoderConfig } from '../../src/record/encoderRecorder.ts';
import {
  OPEN_RECORDING_KEY, takeUnfinishedRecording, unfinishedRecordingText,
} from '../../src/record/recordingGuard.ts';
import type { GuardStore } from '../../src/record/recordingGuard.ts';
import { RecordControls } from '../../src/ui/recordControls.ts';
import type { RecordSource } from '../../src/ui/recordControls.ts';

type Listener = (event: never) => void;

class FakeRecorder implements PlatformRecorder {
  state = 'inactive';
  listeners = new Map<string, Listener[]>();
  options: MediaRecorderOptions;
  constructor(options: MediaRecorderOptions) {
    this.options = options;
  }
  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: string, event: unknown = {}): void {
    for (const l of this.listeners.get(type) ?? []) (l as (e: unknown) => void)(event);
  }
  start(): void {
    this.state = 'recording';
  }
  // As the platform does: the last chunk and the stop event come in a later task.
  stop(): void {
    this.state = 'inactive';
    setImmediate(() => {
      this.fire('dataavailable', { data: new Blob(['last']) });
      this.fire('stop');
    });
  }
  chunk(text: string): void {
    this.fire('dataavailable', { data: new Blob([text]) });
  }
  // Ends by itself (an error, the source's track ended): inactive at once,
  // the events follow.
  endBySelf(error?: string): void {
    this.state = 'inactive';
    if (error) this.fire('error', { error: { message: error } });
    this.fire('stop');
  }
}

interface Rig {
  platform: RecorderPlatform;
  recorders: FakeRecorder[];
  written: string[];
  opened: string[];
  closed: number;
  logs: string[];
  failWrite: (text: string) => boolean;
  openGate: Promise<void>;
}

function rig(options: { supported?: string[]; openGate?: Promise<void> } = {}): Rig {
  const r: Rig = {
    recorders: [], written: [], opened: [], closed: 0, logs: [], failWrite: () => false,
    openGate: options.openGate ?? Promise.resolve(), platform: undefined as unknown as RecorderPlatform,
  };
  const supported = options.supported ?? ['video/mp4'];
  const sink = (name: string): RecordingSink => ({
    async write(bytes) {
      const text = new TextDecoder().decode(bytes);
      if (r.failWrite(text)) throw new Error('磁盘已满');
      r.written.push(text);
    },
    async close() {
      r.closed += 1;
      return { path: `/rec/${name}`, bytes: r.written.join('').length };
    },
  });
  let clock = 1000;
  r.platform = {
    isTypeSupported: (t) => supported.includes(t),
    createRecorder: (_stream, o) => {
      const fake = new FakeRecorder(o);
      r.recorders.push(fake);
      return fake;
    },
    videoOnly: (s) => s,
    cropStream: (_video, rect) => ({ stream: fakeStream(), stop: () => r.logs.push(`crop stopped ${rect.w}×${rect.h}`) }),
    openSink: async (name) => {
      await r.openGate;
      r.opened.push(name);
      return sink(name);
    },
    now: () => (clock += 500),
    date: () => new Date(2026, 0, 2, 3, 4, 5),
    log: (text) => r.logs.push(text),
    // The short bound passes at once; the long one never does here.
    wait: (ms) => new Promise((resolve) => {
      if (ms <= LATE_STOP_EVENT_MS) setImmediate(resolve);
    }),
  };
  return r;
}

function fakeStream(videoTracks = 1): MediaStream {
  const tracks = Array.from({ length: videoTracks }, () => ({ stop() {} }));
  return { getVideoTracks: () => tracks, getTracks: () => tracks } as unknown as MediaStream;
}

const whole: RecordingOptions = { width: 1920, height: 1080, fps: 60, lane: 0, crop: null, video: null, dir: '', eventText: '' };

test('chunks are written in order, the last one before the file is finished', async () => {
  const r = rig();
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), whole);
  assert.ok(rec.active);
  assert.deepEqual(r.opened, ['采集_20260102_030405.mp4']);
  assert.equal(r.recorders[0]!.options.mimeType, 'video/mp4');
  assert.equal(r.recorders[0]!.options.videoBitsPerSecond, 12_441_600);
  assert.match(r.logs[0]!, /^\[录制\] 开始：采集_20260102_030405\.mp4 · 1920×1080 · video\/mp4 · 12442 kbps$/);
  r.recorders[0]!.chunk('a');
  r.recorders[0]!.chunk('');
  r.recorders[0]!.chunk('b');
  const result = await rec.stop();
  assert.deepEqual(r.written, ['a', 'b', 'last']);
  assert.equal(r.closed, 1);
  assert.deepEqual(result, {
    path: '/rec/采集_20260102_030405.mp4', bytes: 6, durationMs: 500, name: '采集_20260102_030405.mp4', droppedFrames: 0, encodedFrames: 0,
  });
  assert.equal(rec.active, false);
  await assert.rejects(rec.stop(), { message: NOT_RECORDING });
});

test('a recorder that ended by itself stops at once and the file is finished', async () => {
  for (const error of ['', '编码器崩溃']) {
    const r = rig();
    const rec = new Recorder(r.platform);
    await rec.start(fakeStream(), whole);
    r.recorders[0]!.chunk('a');
    r.recorders[0]!.endBySelf(error || undefined);
    assert.equal(rec.active, false);
    // The stop event has fired already: nothing is waited for.
    const stopping = rec.stop();
    if (error) await assert.rejects(stopping, (e: Error) => e.message.startsWith(`录制中断：${error}`) && e.message.includes('不完整'));
    else assert.equal((await stopping).bytes, 1);
    assert.equal(r.closed, 1, error);
    assert.deepEqual(r.written, ['a']);
  }
});

test('a recorder gone inactive whose stop event never comes still finishes the file', async () => {
  const r = rig();
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), whole);
  r.recorders[0]!.chunk('a');
  r.recorders[0]!.state = 'inactive';
  assert.equal((await rec.stop()).bytes, 1);
  assert.equal(r.closed, 1);
});

test('a recorder asked to stop is waited for however slowly it drains; a chunk after the file is finished is dropped', async () => {
  const r = rig();
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), whole);
  const fake = r.recorders[0]!;
  fake.stop = () => {
    fake.state = 'inactive';
    let ticks = 0;
    const later = (): void => {
      if (++ticks < 20) {
        setImmediate(later);
        return;
      }
      fake.chunk('last');
      fake.fire('stop');
    };
    setImmediate(later);
  };
  await rec.stop();
  assert.deepEqual(r.written, ['last']);
  fake.chunk('late');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(r.written, ['last']);
});

test('a failed append is reported when stopping and says the file is incomplete; later chunks are kept', async () => {
  const r = rig();
  r.failWrite = (text) => text === 'b';
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), whole);
  for (const c of ['a', 'b', 'c']) r.recorders[0]!.chunk(c);
  await assert.rejects(rec.stop(), {
    message: '写入录制文件失败：磁盘已满（录像文件不完整：/rec/采集_20260102_030405.mp4 只含写入成功的部分）',
  });
  assert.deepEqual(r.written, ['a', 'c', 'last']);
  assert.equal(r.closed, 1);
  assert.equal(r.logs.filter((l) => l.startsWith('[录制] 写入录制文件失败')).length, 1);
});

test('a start while one is opening its file is refused: one recording, one file', async () => {
  let open = (): void => {};
  const r = rig({ openGate: new Promise((resolve) => { open = resolve; }) });
  const rec = new Recorder(r.platform);
  const first = rec.start(fakeStream(), whole);
  await assert.rejects(rec.start(fakeStream(), whole), { message: ALREADY_RECORDING });
  open();
  await first;
  await assert.rejects(rec.start(fakeStream(), whole), { message: ALREADY_RECORDING });
  assert.equal(r.opened.length, 1);
  assert.equal(r.recorders.length, 1);
});

test('start refusals: no picture track; a recorder the platform refuses closes the file again', async () => {
  const r = rig({ supported: [] });
  await assert.rejects(new Recorder(r.platform).start(fakeStream(0), whole), { message: NO_VIDEO_TRACK });
  assert.equal(r.opened.length, 0);
  r.platform.createRecorder = () => {
    throw new Error('NotSupportedError');
  };
  const rec = new Recorder(r.platform);
  await assert.rejects(rec.start(fakeStream(), { ...whole, lane: 2, crop: { x: 960, y: 0, w: 960, h: 540 }, video: {} as HTMLVideoElement }),
    { message: 'NotSupportedError' });
  assert.deepEqual(r.opened, ['通道2_20260102_030405.webm']);
  assert.equal(r.closed, 1);
  assert.deepEqual(r.logs, ['crop stopped 960×540']);
  assert.equal(rec.active, false);
});

test('one lane records its viewport at even sizes; a crop without a video element records the whole picture', async () => {
  const r = rig();
  const lane = new Recorder(r.platform);
  await lane.start(fakeStream(), { ...whole, lane: 4, crop: { x: 960, y: 540, w: 961, h: 541 }, video: {} as HTMLVideoElement, eventText: 'Heat 1' });
  assert.match(r.logs[0]!, / · 960×540 · /);
  assert.equal(r.opened[0], 'Heat 1_20260102_030405.mp4');
  await lane.stop();
  assert.ok(r.logs.includes('crop stopped 961×541'));
  const noVideo = new Recorder(r.platform);
  await noVideo.start(fakeStream(), { ...whole, lane: 4, crop: { x: 960, y: 540, w: 961, h: 541 } });
  assert.equal(r.opened[1], '采集_20260102_030405.mp4');
});

// The page's controls with plain objects for the button and the select.
function controls(r: Rig, source: Partial<RecordSource> = {}, link = 'idle') {
  const notes: string[] = [];
  const button = { textContent: '' as string | null, title: '', disabled: false, on: false, classList: { toggle: (_n: string, on: boolean) => { button.on = on; } } };
  const scope = { value: '0', title: '', disabled: false };
  const made: Recorder[] = [];
  const c = new RecordControls({
    source: () => ({ kind: 'camera', stream: fakeStream(), width: 1920, height: 1080, fps: 60, video: null, ...source }),
    recordDir: () => '',
    button,
    scope,
    notify: (text, level) => void notes.push(`${level}:${text}`),
    linkState: () => link,
    supported: () => true,
    makeRecorder: () => {
      const rec = new Recorder(r.platform);
      made.push(rec);
      return rec;
    },
  });
  return { c, notes, button, scope, made };
}

test('a double click on the record button makes one recording; stopping twice saves once', async () => {
  const r = rig();
  const { c, notes, button, scope, made } = controls(r);
  await Promise.all([c.toggleRecording(), c.toggleRecording()]);
  assert.equal(made.length, 1);
  assert.equal(r.opened.length, 1);
  assert.ok(c.recording);
  assert.match(button.textContent ?? '', /^停止录制 \d+:\d\d$/);
  assert.ok(button.on && scope.disabled);
  assert.ok(notes.includes('info:录制中 0:00 · 整幅四宫格'));
  await Promise.all([c.stopRecording(), c.stopRecording()]);
  assert.equal(r.closed, 1);
  assert.equal(notes.filter((n) => n.startsWith('ok:录制已保存：/rec/采集_')).length, 1);
  assert.equal(button.textContent, '录制');
  assert.ok(!button.on && !scope.disabled);
});

test('the refresh saves a recorder that ended by itself and shows its error', async () => {
  const r = rig();
  const { c, notes } = controls(r);
  await c.toggleRecording();
  r.recorders[0]!.endBySelf('采集卡断开');
  c.refreshRecordButton();
  await c.stopRecording();
  assert.equal(r.closed, 1);
  assert.ok(notes.some((n) => n.startsWith('err:录制中断：采集卡断开')), notes.join('\n'));
  assert.equal(c.recording, false);
});

test('refusals of the record button', async () => {
  const cases: [Partial<RecordSource>, string][] = [
    [{ kind: 'file' }, 'warn:录制只对采集卡画面可用：先点「开始采集」'],
    [{ stream: null }, 'warn:录制只对采集卡画面可用：先点「开始采集」'],
    [{ width: 1, height: 1 }, 'warn:采集画面还没出图：等预览出来再录'],
  ];
  for (const [source, note] of cases) {
    const r = rig();
    const { c, notes, button } = controls(r, source);
    c.refreshRecordButton();
    await c.toggleRecording();
    assert.deepEqual(notes, [note]);
    assert.equal(r.opened.length, 0);
    if (source.kind === 'file' || source.stream === null) assert.ok(button.disabled);
  }
});

test('automatic recording: only while linked, and only the automatic one ends with judging', async () => {
  for (const link of ['assigned', 'pending', 'idle', 'connecting']) {
    const r = rig();
    const { c, notes } = controls(r, {}, link);
    await c.autoStartRecording();
    const linked = link === 'assigned' || link === 'pending';
    assert.equal(c.recording, linked, link);
    assert.equal(notes.includes('ok:已连接主机：判定开始时自动开始录像'), linked);
    await c.autoStopRecording();
    assert.equal(c.recording, false);
    assert.equal(notes.includes('ok:已停止判定：自动录像同步结束并保存'), linked);
  }
  const r = rig();
  const { c } = controls(r, {}, 'assigned');
  await c.toggleRecording();
  await c.autoStartRecording();
  await c.autoStopRecording();
  assert.ok(c.recording, 'a recording started by hand outlives judging');
  assert.equal(r.opened.length, 1);
});

test('one lane of the quad from the scope select', async () => {
  const r = rig();
  const { c, scope, button } = controls(r, { video: {} as HTMLVideoElement, width: 1921, height: 1081 });
  scope.value = '3';
  c.refreshRecordButton();
  assert.equal(button.title, '只录 3 号通道：存成单通道画面，可直接用「打开采样视频」载入标定模板');
  await c.toggleRecording();
  assert.equal(r.opened[0], '通道3_20260102_030405.mp4');
  assert.match(r.logs[0]!, / · 960×540 · /);
});

class FakeEncoder extends FakeRecorder implements EncodingRecorder {
  dropped = 0;
  encoded = 0;
  constructor(readonly config: VideoEncoderConfig) {
    super({});
  }
}

function memoryStore(): GuardStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

// A platform without a media recorder: WebCodecs accepts the codecs given.
function encoderRig(accepted: string[], store = memoryStore()) {
  const r = rig();
  const asked: string[] = [];
  const encoders: FakeEncoder[] = [];
  r.platform = {
    ...r.platform,
    hasMediaRecorder: () => false,
    isEncoderConfigSupported: async (config) => {
      asked.push(config.codec);
      return accepted.includes(config.codec);
    },
    createEncoderRecorder: (config) => {
      asked.push(`configure ${config.codec}`);
      const e = new FakeEncoder(config);
      encoders.push(e);
      return e;
    },
    guardStore: () => store,
  };
  return { r, asked, encoders, store };
}

test('the H.264 level follows the picture size and rate', () => {
  const cases: [number, number, number, string][] = [
    [640, 360, 30, 'avc1.42E01E'],
    [320, 180, 0, 'avc1.42E01E'],
    [1280, 720, 30, 'avc1.42E01F'],
    [1920, 1080, 30, 'avc1.42E028'],
    [1920, 1080, 60, 'avc1.42E02A'],
    [3840, 2160, 60, 'avc1.42E034'],
  ];
  for (const [w, h, fps, codec] of cases) assert.equal(avcCodecFor(w, h, fps), codec, `${w}×${h}@${fps}`);
});

test('an encoder config is always asked for first; a refusal or a throw falls to the next, none gives null', async () => {
  const asked: string[] = [];
  const answer = (ok: string[], throwing = '') => async (c: VideoEncoderConfig): Promise<boolean> => {
    asked.push(c.codec);
    if (c.codec === throwing) throw new Error('unsupported');
    return ok.includes(c.codec);
  };
  const first = await pickEncoderConfig(answer(['avc1.42E02A']), 1920, 1080, 60, 12_441_600);
  assert.equal(first?.codec, 'avc1.42E02A');
  assert.equal(first?.bitrate, 12_441_600);
  assert.deepEqual(first?.avc, { format: 'avc' });
  asked.length = 0;
  const fallback = await pickEncoderConfig(answer([BASELINE_AVC], 'avc1.42E02A'), 1920, 1080, 60, 1);
  assert.equal(fallback?.codec, BASELINE_AVC);
  assert.deepEqual(asked, ['avc1.42E02A', BASELINE_AVC]);
  assert.equal(await pickEncoderConfig(answer([]), 640, 360, 30, 1), null);
});

test('without a media recorder WebCodecs records fragmented MP4, asked before configured; the dropped frames are reported', async () => {
  const { r, asked, encoders, store } = encoderRig(['avc1.42E02A']);
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), { ...whole, width: 1921, eventText: '决赛' });
  assert.deepEqual(asked, ['avc1.42E02A', 'configure avc1.42E02A']);
  assert.equal(r.recorders.length, 0, 'the media recorder was not used');
  assert.deepEqual(r.opened, ['决赛_20260102_030405.mp4']);
  assert.equal(encoders[0]!.config.width, 1920, 'odd sizes are made even for the encoder');
  assert.equal(r.logs[0], '[录制] 开始：决赛_20260102_030405.mp4 · 1920×1080 · video/mp4;codecs=avc1.42E02A（WebCodecs 分段 MP4） · 12442 kbps');
  assert.ok(store.items.has(OPEN_RECORDING_KEY), 'a running recording is noted');
  encoders[0]!.chunk('moov');
  encoders[0]!.dropped = 3;
  encoders[0]!.encoded = 117;
  const result = await rec.stop();
  assert.deepEqual(r.written, ['moov', 'last']);
  assert.equal(result.droppedFrames, 3);
  assert.equal(result.encodedFrames, 117);
  assert.ok(!store.items.has(OPEN_RECORDING_KEY), 'a finished recording leaves no note');
});

test('no media recorder and no accepted config: refused before any file is made', async () => {
  const { r, asked } = encoderRig([]);
  await assert.rejects(new Recorder(r.platform).start(fakeStream(), whole), { message: NO_RECORDING_ENCODER });
  assert.deepEqual(asked, ['avc1.42E02A', BASELINE_AVC]);
  assert.deepEqual(r.opened, []);
});

test('a recording the page never stopped is told once at the next start', async () => {
  const { r, store } = encoderRig([BASELINE_AVC]);
  await new Recorder(r.platform).start(fakeStream(), { ...whole, width: 640, height: 360, fps: 30 });
  // The page goes away here: no stop.
  const open = takeUnfinishedRecording(store);
  assert.equal(open?.name, '采集_20260102_030405.mp4');
  assert.equal(unfinishedRecordingText(open!), '上次录制「采集_20260102_030405.mp4」没有正常结束（程序意外退出），录像只保存到中断前最后一个完整片段');
  assert.equal(takeUnfinishedRecording(store), null);
  store.setItem(OPEN_RECORDING_KEY, '{damaged');
  assert.equal(unfinishedRecordingText(takeUnfinishedRecording(store)!), '上次录制没有正常结束（程序意外退出），录像只保存到中断前最后一个完整片段');
  assert.equal(takeUnfinishedRecording(null), null);
});

test('the stop notice counts the frames the encoder could not keep up with', async () => {
  const { r, encoders } = encoderRig([BASELINE_AVC]);
  const { c, notes } = controls(r);
  await c.toggleRecording();
  encoders[0]!.dropped = 7;
  await c.stopRecording();
  assert.ok(notes.some((n) => /^ok:录制已保存：.*（0\.0 MB · \d+:\d\d · 编码跟不上丢弃 7 帧）$/.test(n)), notes.join('\n'));
});

test('a WebCodecs recorder whose source ended is waited for while it writes its last fragment', async () => {
  const { r, encoders } = encoderRig([BASELINE_AVC]);
  const rec = new Recorder(r.platform);
  await rec.start(fakeStream(), { ...whole, width: 640, height: 360, fps: 30 });
  const e = encoders[0]!;
  e.state = 'inactive';
  // Draining takes longer than the media recorder's short bound.
  setTimeout(() => {
    e.fire('dataavailable', { data: new Blob(['tail']) });
    e.fire('stop');
  }, 20);
  await rec.stop();
  assert.deepEqual(r.written, ['tail']);
});
