// The sample and track tests on the page's controller and video: the
// controller hands a running test every frame (and judges nothing live
// meanwhile); the video's end finishes a running test. Both hold as long as
// the controller does.
import type { AppController } from './appController.ts';
import { snapshotTrack } from '../common/deviceConfig.ts';
import { OfflineTests, cannotPlayMessage } from './sampleVideoJudging.ts';
import { errorText } from '../bridge/desktop.ts';
import type { TrackKeeper } from '../tracks/trackKeeper.ts';

export function installOfflineTests(app: AppController, keeper: TrackKeeper): OfflineTests {
  const tests = new OfflineTests({
    get isSampleVideo() {
      return app.isSampleVideo;
    },
    get singleLane() {
      return app.viewportMode === 'single';
    },
    get gates() {
      return app.config.gates;
    },
    get trackSim() {
      return app.config.sim;
    },
    poolOf: (id) => keeper.pools.get(id) ?? [],
    viewports: () => app.viewports,
    roi: () => app.sourceRoi,
    altRoi: () => app.sourceAltRoi,
    core: () => app.loadedCore(),
    get videoTime() {
      return app.videoTime;
    },
    get frameSeconds() {
      return app.source.frameDuration;
    },
    get videoDuration() {
      return app.videoDuration;
    },
    get videoPlaying() {
      return !app.videoPaused;
    },
    get stepping() {
      return app.advanceMode === 'step';
    },
    // Through the source's own start, which in step mode seeks and steps on
    // from there: playing as well would run the video in real time beside
    // the steps and judge a part of its frames, off their times.
    playFrom: (t) => {
      app.source.setLoop(false);
      app.source.playFrom(t).catch((error: unknown) => tests.abort(cannotPlayMessage(errorText(error))));
    },
    resume: () => app.resumeVideo(),
    stop: () => {
      app.source.setLoop(true);
      app.pauseVideo();
    },
    log: (message) => console.warn(message),
    revision: () => app.editRevision,
    openTrace: (gates) => void app.ensureDiag(() => ({ ...snapshotTrack(app.config, null), gates: [...gates] })),
    traceFrame: (lane, gate, d, t) => app.noteDiagFrame(lane, gate, d, t),
    closeTrace: () => void app.finishDiag(),
  });
  app.own(app.attachTests(tests));
  app.own(app.source.onEnded(() => tests.finish(true)));
  return tests;
}
