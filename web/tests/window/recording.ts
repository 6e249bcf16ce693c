// The recorder in the real window: a moving canvas as the capture picture,
// recorded by the web view's own media recorder into the desktop's recording
// sink. The page reports each recording's result; the test reads the files.
//   ?case=whole  3 s of the whole picture
//   ?case=lane   2 s of lane 2 of the quad, cropped from a playing video element
//   ?case=ended  the source's track ends while recording, then stop
//   ?case=twice  two starts at once
//   ?case=support  whether the web view offers its media recorder at all
import { invoke, errorText } from '../../src/bridge/desktop.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { Recorder } from '../../src/record/recorder.ts';
import type { RecordingOptions } from '../../src/record/recorder.ts';

const WIDTH = 640, HEIGHT = 360, FPS = 30;

function report(value: unknown): void {
  void invoke('test_report', { text: JSON.stringify(value) });
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

// Four differently coloured quarters with a moving square each, so every
// frame differs and a lane's crop shows one colour.
function movingPicture(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  document.body.append(canvas);
  const g = canvas.getContext('2d')!;
  const colours = ['#c0392b', '#27ae60', '#2980b9', '#f1c40f'];
  let n = 0;
  const draw = (): void => {
    n += 1;
    colours.forEach((c, i) => {
      const x = (i % 2) * WIDTH / 2, y = Math.floor(i / 2) * HEIGHT / 2;
      g.fillStyle = c;
      g.fillRect(x, y, WIDTH / 2, HEIGHT / 2);
      g.fillStyle = '#fff';
      g.fillRect(x + (n * 4) % (WIDTH / 2 - 20), y + 60, 20, 20);
    });
  };
  draw();
  setInterval(draw, 1000 / FPS);
  return canvas;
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

async function run(which: string): Promise<unknown> {
  if (which === 'support') return { supported: Recorder.isSupported() };
  const stream = movingPicture().captureStream(FPS);
  const rec = new Recorder();
  if (which === 'whole') {
    await rec.start(stream, options());
    await sleep(3000);
    return rec.stop();
  }
  if (which === 'lane') {
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = stream;
    document.body.append(video);
    await video.play();
    if (!(await until(() => video.videoWidth > 0, 10000))) throw new Error('the video element showed no picture');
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
