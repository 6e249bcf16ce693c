// In the real window: the controller judges a race file stepped (every frame,
// the reference) and in real time through the judging worker, then, when
// asked, keeps judging it in real time for a memory run. Reports each stage
// with test_report; the benchmark prints the figures.
import { errorText, invoke } from '../src/bridge/desktop.ts';
import { localFileUrl, prepareVideo } from '../src/bridge/video.ts';
import { destroyWindow } from '../src/bridge/window.ts';
import { templateSource } from '../src/common/pool.ts';
import { parseTrackDocument } from '../src/common/trackDocument.ts';
import { AppController } from '../src/controller/appController.ts';

const query = new URLSearchParams(location.search);
const videoPath = query.get('video') ?? '';
const trackPath = query.get('track') ?? '';
const minutes = Number(query.get('minutes') ?? '0');

const report = (value: unknown): Promise<unknown> => invoke('test_report', { text: JSON.stringify(value) });
const pause = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));
const notes: string[] = [];
for (const level of ['info', 'warn'] as const) {
  const write = console[level].bind(console);
  console[level] = (...args: unknown[]) => {
    if (typeof args[0] === 'string' && args[0].startsWith('[')) notes.push(args.map(String).join(' '));
    write(...args);
  };
}

const pct = (v: number[], p: number): number => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.max(0, Math.ceil(s.length * p) - 1))]! : NaN;
};
const spread = (v: number[]): { p50: number; p95: number } => ({ p50: pct(v, 0.5), p95: pct(v, 0.95) });

async function run(): Promise<void> {
  const g = globalThis as Record<string, unknown>;
  await report({
    event: 'engine', userAgent: navigator.userAgent, worker: typeof Worker !== 'undefined', videoFrame: typeof VideoFrame !== 'undefined',
    offscreenCanvas: typeof OffscreenCanvas !== 'undefined', pageTrackProcessor: g['MediaStreamTrackProcessor'] !== undefined,
    frameCallback: 'requestVideoFrameCallback' in HTMLVideoElement.prototype,
  });
  const doc = parseTrackDocument(await (await fetch(localFileUrl(trackPath))).json());
  if (!doc) throw new Error(`track unreadable: ${trackPath}`);
  const app = new AppController({ storage: null });
  app.init();
  app.updateConfig((c) => {
    c.gates = doc.gates.map((gate) => ({ ...gate, signatures: templateSource(doc.samples[gate.id] ?? [], gate.signatures).templates }));
    c.sim = doc.sim;
    c.laneCount = 4;
  });
  app.commitTrack();
  await app.ensureCore();
  await app.whenWorkerSettled();
  const prepared = await prepareVideo(videoPath);
  await app.openVideoUrl(prepared.url, prepared.label, 'verify', videoPath, prepared.originalName, prepared.cacheId,
    { url: prepared.fetchUrl });
  for (let i = 0; i < 150 && app.frameW === 0; i++) await pause(100);
  const source = app.source;
  let elementFrame: string;
  try {
    const frame = new VideoFrame(source.video);
    elementFrame = `${frame.format} ${frame.displayWidth}×${frame.displayHeight}`;
    frame.close();
  } catch (e) {
    elementFrame = `refused: ${errorText(e)}`;
  }
  await report({ event: 'element', elementFrame, trackProcessorInWorker: app.workerCaps?.trackProcessor ?? null });
  const rings = [source.emitCosts, app.resultCosts, app.workerReads, app.workerPushes];

  const judge = async (mode: 'step' | 'realtime'): Promise<Record<string, unknown>> => {
    app.setListening(false);
    app.setAdvanceMode(mode);
    source.setLoop(false);
    app.setListening(true);
    for (const ring of rings) ring.length = 0;
    source.elementReads = 0;
    const t0 = performance.now();
    await source.playFromStart();
    const d = app.videoDuration;
    for (const limit = performance.now() + 10000; source.currentTime > d - 1 && performance.now() < limit;) await pause(50);
    const limit = performance.now() + 600000;
    for (;;) {
      const t = source.currentTime;
      const atEnd = mode === 'step' ? source.paused && t > d - 1 : source.video.ended || t >= d - 0.05;
      if (atEnd || performance.now() > limit) break;
      await pause(100);
    }
    const wall = performance.now() - t0;
    const snap = app.frameStatsSnapshot;
    const events = app.events.list().map((e) => ({ lane: e.lane, gateId: e.gateId, at: e.at }));
    app.events.clear();
    return {
      mode, wall, inWorker: app.judgesInWorker, frames: snap.frames, dropped: snap.dropped, droppedRate: snap.droppedRate,
      costAvgMs: snap.costAvgMs, costP95Ms: snap.costP95Ms, events, stepNote: source.stepNote, error: app.stats().error,
      callbackDropped: source.droppedFrames, elementReads: source.elementReads,
      emit: spread(source.emitCosts), result: spread(app.resultCosts), read: spread(app.workerReads), push: spread(app.workerPushes),
    };
  };
  await report({ event: 'judged', ...(await judge('step')) });
  await report({ event: 'judged', ...(await judge('realtime')), notes });

  if (minutes > 0) {
    app.setListening(false);
    source.setLoop(true);
    app.setListening(true);
    for (const ring of rings) ring.length = 0;
    await source.playFromStart();
    const end = performance.now() + minutes * 60000;
    while (performance.now() < end) {
      const snap = app.frameStatsSnapshot;
      await report({ event: 'memory', minutes: (minutes * 60000 - (end - performance.now())) / 60000, frames: snap.frames,
        dropped: snap.dropped, passes: app.gateCount });
      app.events.clear();
      await pause(Math.min(30000, Math.max(0, end - performance.now())));
    }
    const snap = app.frameStatsSnapshot;
    await report({ event: 'memory', minutes, frames: snap.frames, dropped: snap.dropped, passes: app.gateCount,
      emit: spread(source.emitCosts), result: spread(app.resultCosts) });
  }
  app.stop();
}

run().then(
  () => report({ event: 'done' }),
  (error) => report({ event: 'failed', error: errorText(error), notes }),
).finally(() => void destroyWindow());
