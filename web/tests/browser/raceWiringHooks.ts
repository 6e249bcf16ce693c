// Loaded into the page's document without the page's own script by the race
// wiring browser test: a controller, the race-host wiring with its dialog and
// indicators, and the one render loop, as the page joins them.
import { AppController } from '../../src/controller/appController.ts';
import { parseTrackDocument } from '../../src/common/trackDocument.ts';
import { templateSource } from '../../src/common/pool.ts';
import { JudgeLogSink } from '../../src/bridge/judgeLogs.ts';
import { appendLogLines } from '../../src/bridge/files.ts';
import { RaceHostClient } from '../../src/race/raceHostClient.ts';
import { completeJudgeSettings } from '../../src/race/judgeSettings.ts';
import type { JudgeSettings } from '../../src/race/judgeSettings.ts';
import { LaneTimingOverlay } from '../../src/ui/laneTimingOverlay.ts';
import { RaceHostDialog } from '../../src/ui/raceHostDialog.ts';
import { RaceHostWiring } from '../../src/race/raceHostWiring.ts';
import { RenderLoop } from '../../src/ui/renderLoop.ts';
import { setStatus } from '../../src/ui/status.ts';
import type { DiscoveredHost } from '../../src/bridge/network.ts';

interface Setup {
  trackText: string;
  hosts: DiscoveredHost[];
}

async function judgingPage(setup: Setup): Promise<unknown> {
  const track = parseTrackDocument(JSON.parse(setup.trackText));
  if (!track) throw new Error('the sampled track does not read');
  const app = new AppController({ storage: null });
  app.init();
  app.updateConfig((c) => {
    c.gates = track.gates.map((g) => ({ ...g, signatures: templateSource(track.samples[g.id] ?? [], g.signatures).templates }));
    c.sim = track.sim;
    c.gateOrder = track.gateOrder;
    c.laneCount = 4;
    c.trackName = track.name;
  });
  app.commitTrack();
  await app.ensureCore();
  let stored: JudgeSettings = completeJudgeSettings(null, () => 'browser-test-key');
  const settings = { read: () => ({ ...stored }), write: (s: JudgeSettings) => { stored = { ...s }; } };
  const notices: string[] = [];
  const logged: string[] = [];
  let dialog: RaceHostDialog | null = null;
  const wiring = new RaceHostWiring({
    app,
    now: () => performance.now(),
    today: () => new Date(),
    notify: (text, level = 'info') => {
      notices.push(`${level}|${text}`);
      setStatus(text, level);
    },
    overlay: new LaneTimingOverlay(document.getElementById('laneTiming') as HTMLElement),
    logSink: new JudgeLogSink((file, text) => {
      logged.push(text);
      return appendLogLines(file, text);
    }),
    settings,
    newClient: (handlers) => new RaceHostClient(handlers),
    onHostChange: (s) => dialog?.onHostChange(s),
  });
  app.onListeningChange((on) => wiring.onListeningChange(on));
  dialog = new RaceHostDialog({ wiring, inDesktop: true, discover: async () => setup.hosts, settings });
  const picture = { x: 0, y: 0, w: 640, h: 360 };
  const loop = new RenderLoop(app, {
    drawPreview: () => {},
    refreshPeriodic: () => {},
    updateLaneTiming: () => wiring.updateOverlay(picture),
    notify: () => {},
    afterPasses: () => {},
  }, wiring);
  loop.start();
  return { app, wiring, dialog, notices, logged };
}

(window as unknown as { __qxRaceWiring: unknown }).__qxRaceWiring = { judgingPage };
