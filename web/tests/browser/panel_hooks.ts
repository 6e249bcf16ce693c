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
import type { GateEvent } from '../../src/controller/records.ts';
import type { UiContext } from '../../src/ui/uiContext.ts';
import { localLapCountOf } from '../../src/ui/uiContext.ts';

const app = new AppController();
const notices: Array<[string, string]> = [];
// The page's own panels step aside so that the ids stay unique; without the
// action bars every control lands in the test's own panel.
for (const id of ['gatePage', 'samplePage', 'lanePage', 'eventPage']) document.getElementById(id)?.replaceChildren();
for (const id of ['gateActions', 'sampleActions']) document.getElementById(id)?.remove();
const host = document.createElement('div');
host.id = 'panelHost';
document.body.append(host);
let render: (page: HTMLElement, ctx: UiContext) => void = renderGatePage;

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
    render = { gates: renderGatePage, sample: renderSamplePage, lanes: renderLanePage, events: renderEventPage }[page];
  },
  lanes: () => app.config.lanes.map((l) => ({ ...l })),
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
      app.log.push(e);
    }
    ctx.refresh();
  },
};
(window as unknown as { __qxPanels: typeof panels }).__qxPanels = panels;
