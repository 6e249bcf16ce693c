// Loaded beside the page by the panel tests: the side-panel pages rendered
// into a host of their own over a real controller, every notice kept.
import { AppController } from '../../src/controller/appController.ts';
import { newGate } from '../../src/common/track.ts';
import type { Gate } from '../../src/common/track.ts';
import { renderGatePage } from '../../src/panels/gatePage.ts';
import { renderSamplePage } from '../../src/panels/samplePage.ts';
import { renderLanePage } from '../../src/panels/lanePage.ts';
import { renderEventPage } from '../../src/panels/eventPage.ts';
import { renderWhenIdle } from '../../src/panels/panelKit.ts';
import { renderSystemSettings } from '../../src/panels/systemDialog.ts';
import type { GateEvent } from '../../src/results/gateEvents.ts';
import type { UiContext } from '../../src/ui/uiContext.ts';
import { localLapCountOf } from '../../src/ui/uiContext.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import type { CrossMark, PoolSample } from '../../src/common/track.ts';
import { trackOwnerOf } from '../../src/controller/trackOwner.ts';
import { SampleCapture } from '../../src/controller/sampling.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';
import { installOfflineTests } from '../../src/controller/offlineTestSetup.ts';
import { keeperBlocks, keeperSources } from '../../src/panels/sidePanel.ts';

const app = new AppController();
const notices: Array<[string, string]> = [];
// The page's own panels step aside so that the ids stay unique; without the
// action bars every control lands in the test's own panel.
for (const id of ['gatePage', 'samplePage', 'lanePage', 'eventPage']) document.getElementById(id)?.replaceChildren();
for (const id of ['gateActions', 'sampleActions']) document.getElementById(id)?.remove();
const host = document.createElement('div');
host.id = 'panelHost';
document.body.append(host);
let render: (page: HTMLElement, ctx: UiContext) => void = (page, c) => renderGates(page, c);
// The sample page over a real keeper, sample capture and offline tests.
const keeper = new TrackKeeper(trackOwnerOf(app, { markSaved: () => {}, stopTests: () => {}, saveConfigSoon: () => {} }));
const sampling = new SampleCapture(app, keeper);
const tests = installOfflineTests(app, keeper);
const sources = keeperSources(keeper, () => false, tests);
const blocks = keeperBlocks(keeper, { sampling, tests });
const renderSample = (page: HTMLElement, c: UiContext): void => renderSamplePage(page, c, sources, blocks);
const renderGates = (page: HTMLElement, c: UiContext): void => renderGatePage(page, c, sources);
// A file chosen here opens as the sample video.
let videoOpen = '';
const videoInput = document.createElement('input');
videoInput.type = 'file';
videoInput.id = 'panelVideo';
videoInput.addEventListener('change', () => {
  const file = videoInput.files?.[0];
  if (!file) return;
  void app.openVideoFile(file, 'sample').then(() => {
    app.pauseVideo();
    videoOpen = file.name;
  }, (e) => notices.push([String(e), 'err']));
});
document.body.append(videoInput);
// A signature that differs per set and phase, so sets never look alike.
const signatureOf = (seed: number) => normalizeSignature(4, 3, Array.from({ length: 12 }, (_, i) => Math.sin(seed * 7.1 + i * 1.3)));

const ctx: UiContext = {
  app,
  dataDir: '/data',
  roiEditing: false,
  setRoiEditing: (on) => void (ctx.roiEditing = on),
  switchTab: () => {},
  samplingGateId: null,
  setSamplingGate: (id) => void (ctx.samplingGateId = id),
  sampleSetIndex: 0,
  setSampleSetIndex: (n) => void (ctx.sampleSetIndex = n),
  refresh: () => renderWhenIdle(host, () => render(host, ctx)),
  notify: (text, level = 'info') => void notices.push([text, level]),
  saveTrack: async () => {},
  openSampleVideo: async () => {},
  openRaceVideo: async () => {},
  startRaceTest: async () => {},
  stopRaceTest: () => {},
  restartRaceVideo: async () => {},
  closeRaceVideo: () => {},
  gotoHit: () => {},
  localLapCount: 3,
  setLocalLapCount(n) {
    ctx.localLapCount = localLapCountOf(n);
    return ctx.localLapCount;
  },
};

function show(gates: Array<[string, string, Gate['kind'], boolean]>): void {
  app.updateConfig((c) => {
    c.gates = gates.map(([id, label, kind, enabled]) => newGate(id, label, kind, enabled));
  });
  notices.length = 0;
  ctx.refresh();
}

const panels = {
  app, ctx, notices, show,
  gates: () => app.config.gates.map((g) => ({ id: g.id, label: g.label, kind: g.kind, enabled: g.enabled })),
  gateSim: (i: number) => ({ ...app.config.gates[i]?.sim }),
  use(page: 'gates' | 'sample' | 'lanes' | 'events'): void {
    render = { gates: renderGates, sample: renderSample, lanes: renderLanePage, events: renderEventPage }[page];
  },
  lanes: () => app.config.lanes.map((l) => ({ ...l })),
  // `sets` sample sets of the three phases on a gate, each taken from `video` at its own time.
  seedPool(gateId: string, sets: number, video: string): void {
    const pool: PoolSample[] = [];
    for (let set = 0; set < sets; set++) {
      for (const [k, phase] of (['before', 'cross', 'after'] as const).entries()) {
        pool.push({ phase, setIndex: set, signature: signatureOf(set * 3 + k), videoId: video, mediaTime: set + k * 0.1, gapSeconds: 0.3 });
      }
    }
    keeper.pools.set(gateId, pool);
    ctx.refresh();
  },
  // Marks at the given times, each on the named video.
  seedMarks(gateId: string, marks: Array<[string, number, number]>): void {
    const list: CrossMark[] = marks.map(([videoName, setIndex, mediaTime], i) => ({ videoName, setIndex, mediaTime, signature: signatureOf(100 + i) }));
    keeper.marks.set(gateId, list);
    ctx.refresh();
  },
  // A gate as sampling leaves it: `sets` sets of 27 + 3 + 27 frames of 32×18
  // signatures, each with a real JPEG thumbnail, and `marks` marks on `video`,
  // every mark group open.
  seedSampledGate(gateId: string, sets: number, marks: number, video: string, thumbs = true): void {
    const canvas = document.createElement('canvas');
    canvas.width = 96;
    canvas.height = 54;
    const g = canvas.getContext('2d') as CanvasRenderingContext2D;
    const sig = (seed: number) => normalizeSignature(32, 18, Array.from({ length: 576 }, (_, i) => Math.sin(seed * 0.37 + i * 0.11) + Math.cos(seed * 0.05 * i)));
    const thumb = (seed: number): string | undefined => {
      if (!thumbs) return undefined;
      g.fillStyle = `hsl(${(seed * 37) % 360} 60% 40%)`;
      g.fillRect(0, 0, 96, 54);
      return canvas.toDataURL('image/jpeg', 0.7);
    };
    const pool: PoolSample[] = [];
    let seed = 0;
    for (let set = 0; set < sets; set++) {
      const phases: Array<[PoolSample['phase'], number]> = [['before', 27], ['cross', 3], ['after', 27]];
      for (const [phase, n] of phases) {
        for (let k = 0; k < n; k++) {
          const sample: PoolSample = { phase, setIndex: set, signature: sig(seed++), videoId: video, mediaTime: set * 2 + k / 30, gapSeconds: 0.3 };
          const picture = thumb(seed);
          if (picture) sample.thumb = picture;
          pool.push(sample);
        }
      }
    }
    keeper.pools.set(gateId, pool);
    const list: CrossMark[] = Array.from({ length: marks }, (_, i) => {
      const mark: CrossMark = { videoName: i % 2 ? video : 'other.mp4', setIndex: i % 2, mediaTime: i * 0.5, signature: sig(1000 + i), videoPath: `/videos/${i % 2 ? video : 'other.mp4'}` };
      const picture = thumb(i);
      if (picture) mark.thumb = picture;
      return mark;
    });
    keeper.marks.set(gateId, list);
    for (const mark of document.querySelectorAll<HTMLElement>('#panelHost .mark-group-head:not(.open)')) mark.click();
    ctx.refresh();
    for (const mark of document.querySelectorAll<HTMLElement>('#panelHost .mark-group-head:not(.open)')) mark.click();
  },
  // Full re-renders of the current page, each timed with and without the layout it forces.
  timeRenders(n: number): { build: number[]; layout: number[] } {
    const out = { build: [] as number[], layout: [] as number[] };
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      render(host, ctx);
      const t1 = performance.now();
      void host.offsetHeight;
      out.build.push(t1 - t0);
      out.layout.push(performance.now() - t0);
    }
    return out;
  },
  seek: (t: number) => app.seekVideoAndPause(t),
  poolSize: (gateId: string) => keeper.pools.get(gateId)?.length ?? 0,
  // The name of the sample video once it is open and playable.
  sourceName: () => (app.isSampleVideo ? videoOpen : ''),
  systemSettings(recordDir: string): void {
    app.config.recordDir = recordDir;
    renderSystemSettings(host, ctx, false);
  },
  // Passes of one lane at gate "a", confidence falling below 0.6 halfway.
  addPasses(lane: number, n: number): void {
    for (let i = 1; i <= n; i++) {
      const e: GateEvent = {
        seq: i, lane, gateId: i % 10 === 0 ? 'gone' : 'a', gateLabel: i % 10 === 0 ? '旧门' : '甲', gateKind: 'start',
        at: i * 1000 + 0.4, detectedAt: i * 1000 + 50, confidence: i > n / 2 ? 0.9 : 0.5, width: 0.9, r2: 0.123,
        samples: 3, via: 'instant', scores: { before: 0.1, cross: 0.9, after: 0.1 }, source: 'file', clock: 'media',
      };
      app.events.push(e);
    }
    ctx.refresh();
  },
};
(window as unknown as { __qxPanels: typeof panels }).__qxPanels = panels;
