// The recorder in the real window: the web view's simulated camera as the
// capture picture (shown in a video element, as the preview does), recorded
// by whichever encoder the web view offers into the desktop's recording sink.
// The page reports each recording's result; the test reads the files.
//   ?case=whole  3 s of the whole picture
//   ?case=lane   2 s of lane 2 of the quad, cropped from the preview
//   ?case=ended  the source's track ends while recording, then stop
//   ?case=twice  two starts at once
//   ?case=support  which encoders the web view offers
//   ?case=cut    a recording that runs until the test ends the web process
//   ?case=after  the page's start after that: the note it finds
//   ?case=bench  1080p60 for ?seconds= (default 5), with and without recording
import { desktop, invoke, errorText } from '../../src/bridge/desktop.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { Recorder } from '../../src/record/recorder.ts';
import type { RecordingOptions } from '../../src/record/recorder.ts';
import { OPEN_RECORDING_KEY, pageGuardStore, takeUnfinishedRecording, unfinishedRecordingText } from '../../src/record/recordingGuard.ts';

const WIDTH = 640, HEIGHT = 360, FPS = 30;

function report(value: unknown): void {
  void invoke('test_report', { text: JSON.stringify(value) });
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

// The simulated camera, moving every frame. (A canvas's own stream is no
// stand-in here: on GStreamer 1.22 it takes the web process down now and then
// by itself, recorded or not.)
async function camera(width: number, height: number, fps: number): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    video: { width: { exact: width }, height: { exact: height }, frameRate: { ideal: fps } }, audio: false,
  });
}

// The stream shown as the preview shows it.
async function preview(stream: MediaStream): Promise<HTMLVideoElement> {
  const video = document.createElement('video');
  video.muted = true;
  video.srcObject = stream;
  document.body.append(video);
  await video.play();
  if (!(await until(() => video.videoWidth > 0, 10000))) throw new Error('the video element showed no picture');
  return video;
}

const options = (over: Partial<RecordingOptions> = {}): RecordingOptions => ({
  width: WIDTH, height: HEIGHT, fps: FPS, lane: 0, crop: null, video: null, dir: '', eventText: '窗口测试', ...over,
});

async function until(done: () => boolean, limitMs: number): Promise<boolean> {
  for (let waited = 0; !done(); waited += 50) {
    if (waited >= limitMs) return false;
    await sleep(50);
  }
  return true;
}

// The gaps between animation frames over ms, and what reading the preview's
// frame into pixels costs on each (the judging's input path).
async function renderLoop(video: HTMLVideoElement, ms: number, read: boolean): Promise<Record<string, number>> {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  const gaps: number[] = [], reads: number[] = [];
  await new Promise<void>((resolve) => {
    const start = performance.now();
    let last = start;
    const frame = (now: number): void => {
      gaps.push(now - last);
      last = now;
      if (read) {
        const t0 = performance.now();
        g.drawImage(video, 0, 0);
        g.getImageData(0, 0, 8, 8);
        reads.push(performance.now() - t0);
      }
      if (now - start < ms) requestAnimationFrame(frame);
      else resolve();
    };
    requestAnimationFrame(frame);
  });
  const sorted = (xs: number[]): number[] => [...xs].sort((a, b) => a - b);
  const g2 = sorted(gaps.slice(1)), r2 = sorted(reads);
  const pick = (xs: number[], q: number): number => Math.round((xs[Math.min(xs.length - 1, Math.floor(q * xs.length))] ?? 0) * 10) / 10;
  return {
    frames: g2.length, gapMedianMs: pick(g2, 0.5), gapP99Ms: pick(g2, 0.99), gapMaxMs: pick(g2, 1),
    readMedianMs: pick(r2, 0.5), readP99Ms: pick(r2, 0.99),
  };
}

// The preview's new frames per second while ms pass.
async function frameRate(video: HTMLVideoElement, ms: number): Promise<number> {
  let frames = 0;
  let on = true;
  const count = (): void => {
    if (!on) return;
    frames += 1;
    video.requestVideoFrameCallback(count);
  };
  video.requestVideoFrameCallback(count);
  await sleep(ms);
  on = false;
  return Math.round((frames / (ms / 1000)) * 10) / 10;
}

// The simulated camera gives 1080p at 15 fps only: a 1080p60 file (?video=,
// a path in the video cache) stands in for the capture card's picture, and
// the camera's stream for its track.
async function bench(): Promise<unknown> {
  const query = new URLSearchParams(location.search);
  const seconds = Number(query.get('seconds') ?? '5') || 5;
  const file = query.get('video') ?? '';
  const read = query.get('read') !== '0';
  const stream = await camera(file ? WIDTH : 1920, file ? HEIGHT : 1080, 60);
  let video: HTMLVideoElement;
  if (file) {
    video = document.createElement('video');
    video.muted = true;
    video.loop = true;
    video.src = await desktop().media.url(file);
    document.body.append(video);
    await video.play();
    if (!(await until(() => video.videoWidth > 0, 10000))) throw new Error('the video element showed no picture');
  } else {
    video = await preview(stream);
  }
  report({ event: 'step', step: 'playing' });
  // Playback settles in its first seconds; the halves compare steady states.
  await sleep(2000);
  const [idle, idleFps] = await Promise.all([renderLoop(video, seconds * 1000, read), frameRate(video, seconds * 1000)]);
  report({ event: 'step', step: 'idle measured' });
  const rec = new Recorder();
  await rec.start(stream, options({ width: video.videoWidth, height: video.videoHeight, fps: 60, video }));
  report({ event: 'step', step: 'recording' });
  const [recording, recordingFps] = await Promise.all([renderLoop(video, seconds * 1000, read), frameRate(video, seconds * 1000)]);
  const result = await rec.stop();
  return {
    source: `${file ? 'file' : 'camera'} ${video.videoWidth}×${video.videoHeight}, shown at ${idleFps} fps idle, ${recordingFps} fps recording`,
    encoderFps: Math.round((result.encodedFrames / (result.durationMs / 1000)) * 10) / 10,
    encodedFrames: result.encodedFrames, droppedFrames: result.droppedFrames, bytes: result.bytes, path: result.path,
    idle, recording,
  };
}

async function run(which: string): Promise<unknown> {
  if (which === 'support') {
    return { supported: Recorder.isSupported(), mediaRecorder: typeof MediaRecorder !== 'undefined' };
  }
  if (which === 'after') {
    const open = takeUnfinishedRecording(pageGuardStore());
    return { note: open ? unfinishedRecordingText(open) : '', again: takeUnfinishedRecording(pageGuardStore()) !== null };
  }
  if (which === 'bench') return bench();
  // The window reloads the page after its web process ended: the page that
  // comes back finds the cut recording's note and starts none of its own.
  if (which === 'cut' && pageGuardStore()?.getItem(OPEN_RECORDING_KEY)) return { reloaded: true };
  const stream = await camera(WIDTH, HEIGHT, FPS);
  const rec = new Recorder();
  if (which === 'cut') {
    await rec.start(stream, options());
    await sleep(2500);
    report({ event: 'recording' });
    await sleep(60000);
    return rec.stop();
  }
  if (which === 'whole') {
    await rec.start(stream, options());
    await sleep(3000);
    return rec.stop();
  }
  if (which === 'lane') {
    const video = await preview(stream);
    const crop = laneViewports(video.videoWidth, video.videoHeight).find((v) => v.lane === 2)!.viewport;
    await rec.start(stream, options({ lane: 2, crop, video, eventText: '' }));
    await sleep(2000);
    return rec.stop();
  }
  if (which === 'ended') {
    await rec.start(stream, options());
    await sleep(2000);
    for (const track of stream.getTracks()) track.stop();
    const inactive = await until(() => !rec.active, 5000);
    return { inactive, result: await rec.stop() };
  }
  if (which === 'twice') {
    const outcomes = await Promise.allSettled([rec.start(stream, options()), rec.start(stream, options())]);
    const refused = outcomes.map((o) => (o.status === 'rejected' ? errorText(o.reason) : ''));
    await sleep(1500);
    return { refused, result: await rec.stop() };
  }
  throw new Error(`unknown case ${which}`);
}

const which = new URLSearchParams(location.search).get('case') ?? '';
run(which).then(
  (result) => report({ event: 'done', result }),
  (error: unknown) => report({ event: 'failed', error: errorText(error) }),
);
