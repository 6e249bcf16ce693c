// Loaded beside the page by the panel tests: the side-panel pages rendered
// into a host of their own over a real controller, every notice kept.
import { AppController } from '../../src/controller/appController.ts';
import { newGate } from '../../src/common/track.ts';
import type { Gate } from '../../src/common/track.ts';
import { renderGatePage } from '../../src/panels/gatePage.ts';
import { renderSamplePage } from '../../src/panels/samplePage.ts';
import type { UiContext } from '../../src/ui/uiContext.ts';
import { localLapCountOf } from '../../src/ui/uiContext.ts';

const app = new AppController();
const notices: Array<[string, string]> = [];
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
  refresh: () => render(host, ctx),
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
  use(page: 'gates' | 'sample'): void {
    render = { gates: renderGatePage, sample: renderSamplePage }[page];
  },
};
(window as unknown as { __qxPanels: typeof panels }).__qxPanels = panels;
