// Loaded beside the page by the sampled-track test: a judging controller with
// the page's own track keeping, sampling and offline tests wired to it as the
// page wires them, over the browser-mode track store.
import { AppController } from '../../src/controller/appController.ts';
import { SampleCapture } from '../../src/controller/sampling.ts';
import { trackOwnerOf } from '../../src/controller/trackOwner.ts';
import { newGate } from '../../src/common/track.ts';
import { TRACK_KEY_PREFIX } from '../../src/bridge/storage.ts';
import { trainGateDiscriminator } from '../../src/tracks/samplePools.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';
import { installOfflineTests } from '../../src/controller/offlineTestSetup.ts';

function samplingRig(): unknown {
  const app = new AppController();
  app.init();
  let offline: ReturnType<typeof installOfflineTests> | null = null;
  const keeper = new TrackKeeper(trackOwnerOf(app, {
    markSaved: () => {},
    stopTests: () => offline?.stop(),
    saveConfigSoon: () => {},
  }));
  const sampling = new SampleCapture(app, keeper);
  offline = installOfflineTests(app, keeper);
  return { app, keeper, sampling, tests: offline, train: (id: string) => trainGateDiscriminator(keeper, id) };
}

(window as unknown as { __qxSampling: unknown }).__qxSampling = { samplingRig, newGate, TRACK_KEY_PREFIX };
