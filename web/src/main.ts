// The page's entry: creates the page's long-lived objects, hands each the
// parts it works with, wires every fixed control and starts the page in a
// fixed order.
import { IN_DESKTOP, errorText } from './bridge/desktop.ts';
import { readDataDir, readDeviceConfig, writeDeviceConfig } from './bridge/config.ts';
import { appVersion, closeWindow, destroyWindow } from './bridge/window.ts';
import { parseDeviceConfig } from './common/deviceConfig.ts';
import { AppController } from './controller/appController.ts';
import { deviceConfigDocument } from './tracks/trackKeeper.ts';
import { showTabElements, wireMenus, wireTabs, wireWindowControls } from './ui/chrome.ts';
import { CloseGuard } from './controller/closeGuard.ts';
import { DelayedWriter } from './controller/deviceConfigSaver.ts';
import { confirmDiscard, wireDirtyDialog } from './ui/dirtyDialog.ts';
import { byId, requireElement } from './ui/dom.ts';
import { keeperBlocks, keeperSources, renderSidePanel } from './panels/sidePanel.ts';
import { refreshTestLive, testPanelsKey } from './panels/testDisplays.ts';
import { renderSystemSettings } from './panels/systemDialog.ts';
import { hideHelpTip } from './ui/helpTip.ts';
import { LaneInfoStrips } from './ui/laneInfo.ts';
import { LiveDisplays } from './ui/liveDisplays.ts';
import { PageActions } from './ui/pageActions.ts';
import type { PageRecorder } from './ui/pageActions.ts';
import { PAGE_IDS } from './ui/pageIds.ts';
import { PreviewStage } from './ui/previewStage.ts';
import { RecordControls } from './ui/recordControls.ts';
import { pageGuardStore, takeUnfinishedRecording, unfinishedRecordingText } from './record/recordingGuard.ts';
import { Recorder } from './record/recorder.ts';
import type { OverlayModel } from './ui/previewStage.ts';
import type { PictureRect } from './common/previewLayout.ts';
import { RenderLoop } from './ui/renderLoop.ts';
import { installTrackKeeping } from './ui/trackSetup.ts';
import { installOfflineTests } from './controller/offlineTestSetup.ts';
import { setStatus } from './ui/status.ts';
import { markJudgingRun, reportInterruption } from './controller/interruption.ts';
import { installAccount } from './account/accountDialogs.ts';
import { installUpdateDialog } from './update/updateDialog.ts';
import type { TrackState, UiContext } from './ui/uiContext.ts';
import { localLapCountOf } from './ui/uiContext.ts';
import { discoverHosts } from './bridge/network.ts';
import { JudgeLogSink } from './bridge/judgeLogs.ts';
import { RaceHostClient } from './race/raceHostClient.ts';
import { isLinked } from './race/hostTexts.ts';
import { readJudgeSettings, writeJudgeSettings } from './race/judgeSettings.ts';
import { LaneTimingOverlay } from './ui/laneTimingOverlay.ts';
import { RaceHostDialog } from './ui/raceHostDialog.ts';
import { RaceHostWiring } from './race/raceHostWiring.ts';

for (const id of PAGE_IDS) byId(id);

const app = new AppController();
const previewStage = new PreviewStage(byId('stage'), byId<HTMLCanvasElement>('preview'), byId<HTMLCanvasElement>('overlay'));
let currentTab = 'gates';
let pictureRect: PictureRect = { x: 0, y: 0, w: 1, h: 1 };

// Set-ups of the older configuration not yet migrated stay in what is written.
const configWriter = new DelayedWriter(() => writeDeviceConfig(JSON.stringify(deviceConfigDocument(app.config), null, 2)));
// Settings changed anywhere (panels, lanes, recording folder) reach the file.
app.onConfigChanged(() => configWriter.soon());
const displays = new LiveDisplays(app, {
  tests: () => offlineTests,
  samplingGateId: () => uiContext.samplingGateId,
  crossMarkTimes: (gateId) => (tracks.keeper.marks.get(gateId) ?? [])
    .filter((m) => tracks.sampling.markMatchesSource(m)).map((m) => m.mediaTime),
  refreshRecordButton: () => recordControls.refreshRecordButton(),
  hasUnsavedChanges: () => trackState.hasUnsavedChanges(),
  trackName: () => trackState.trackName(),
});
const laneInfo = new LaneInfoStrips(app, () => offlineTests);

let renderPanels: (() => void) | null = null;

const judgeSettings = { read: readJudgeSettings, write: writeJudgeSettings };
const race = new RaceHostWiring({
  app,
  now: () => performance.now(),
  today: () => new Date(),
  notify: (text, level = 'info') => setStatus(text, level),
  overlay: new LaneTimingOverlay(byId('laneTiming')),
  logSink: new JudgeLogSink(),
  settings: judgeSettings,
  newClient: (handlers) => new RaceHostClient(handlers),
});

// The record button and its scope; the race-host link decides the automatic
// recording and names the files after the host's event.
const recordControls = new RecordControls({
  source: () => ({
    kind: app.sourceKind,
    stream: app.mediaStream,
    width: app.source.size.width,
    height: app.source.size.height,
    fps: app.source.currentFps,
    video: app.source.video,
  }),
  recordDir: () => app.config.recordDir,
  button: byId<HTMLButtonElement>('recordBtn'),
  scope: byId<HTMLSelectElement>('recordLaneSelect'),
  notify: setStatus,
  linkState: () => race.linkState(),
  recordingEventText: () => race.recordingEventText(),
});
const recorder: PageRecorder = {
  stopAndSave: async () => {
    await recordControls.stopRecording();
  },
  autoStart: () => void recordControls.autoStartRecording(),
  autoStop: () => void recordControls.autoStopRecording(),
  refreshButton: () => recordControls.refreshRecordButton(),
};

function refreshPanels(): void {
  hideHelpTip();
  renderPanels?.();
}

// Every way of switching tabs comes here, so the current tab is always known.
function showTab(tab: string): void {
  const changed = tab !== currentTab;
  currentTab = tab;
  showTabElements(tab);
  // The events page follows passes only while shown: opening it brings it up to date.
  if (changed && tab === 'events') refreshPanels();
}

const actions = new PageActions(app, displays, {
  recorder,
  timing: race,
  refreshPanels,
  saveConfigSoon: () => configWriter.soon(),
  stopTest: () => {
    if (!offlineTests.running) return false;
    offlineTests.stop();
    return true;
  },
});

const uiContext: UiContext = {
  app,
  dataDir: '',
  roiEditing: false,
  setRoiEditing(on) {
    uiContext.roiEditing = on;
    byId('stage').classList.toggle('roi', on);
  },
  switchTab: showTab,
  samplingGateId: null,
  setSamplingGate(id) {
    uiContext.samplingGateId = id;
  },
  sampleSetIndex: 0,
  setSampleSetIndex(n) {
    uiContext.sampleSetIndex = Math.max(0, Math.floor(n + 0.5));
  },
  refresh: refreshPanels,
  notify: (text, level = 'info') => setStatus(text, level),
  saveTrack: async () => {
    if (trackState.trackName()) await trackState.save();
    else trackState.openSaveAs('');
  },
  openSampleVideo: () => actions.openVideo('sample'),
  openRaceVideo: () => actions.openVideo('verify'),
  startRaceTest: () => actions.startJudging(true),
  stopRaceTest: () => actions.stopJudging(),
  restartRaceVideo: (silent) => actions.restartRaceVideo(silent),
  closeRaceVideo: () => void actions.closeRaceVideo(),
  gotoHit: (seconds) => actions.gotoHit(seconds),
  localLapCount: 3,
  setLocalLapCount(n) {
    uiContext.localLapCount = race.setLocalLapCount(localLapCountOf(n));
    if (isLinked(race.hostSnapshot())) setStatus(`本机圈数已设为 ${uiContext.localLapCount}（已连接主机，实际以主机通知为准）`, 'warn');
    else setStatus(`本机圈数已设为 ${uiContext.localLapCount}`);
    return uiContext.localLapCount;
  },
};
const tracks = installTrackKeeping({
  app,
  inDesktop: IN_DESKTOP,
  dataDir: () => uiContext.dataDir,
  saveConfigSoon: () => configWriter.soon(),
  confirmDiscard: (text, action) => confirmDiscard(trackState, text, action),
  notify: (text, level = 'info') => setStatus(text, level),
  refresh: refreshPanels,
  clearSamplingGate: () => uiContext.setSamplingGate(null),
  stopTests: () => offlineTests.stop(),
});
// The track kept on disk and its dialogs; the window tests replace its parts
// here to stand for an edited track.
export const trackState: TrackState = tracks.dialogs.trackState;
const offlineTests = installOfflineTests(app, tracks.keeper);
const panelSources = keeperSources(tracks.keeper, () => tracks.hasUnsavedChanges(), offlineTests);
const panelBlocks = keeperBlocks(tracks.keeper, { sampling: tracks.sampling, tests: offlineTests });
// What the sample page last showed of the tests: the first refresh must not
// rebuild the panels for tests that never ran.
let testPanels = testPanelsKey(offlineTests, uiContext.samplingGateId);
renderPanels = () => renderSidePanel(uiContext, panelSources, panelBlocks);
byId('menuSystemItem').addEventListener('click', () => renderSystemSettings(requireElement('#systemModal .dialog-body'), uiContext));
previewStage.onLayout = (rect) => {
  pictureRect = rect;
  placeLaneInfoStrips(rect);
};

// Lanes 1 and 2 sit just above the picture and lanes 3 and 4 just below it,
// following the picture's left edge and width even when it is letterboxed.
function placeLaneInfoStrips(rect: PictureRect): void {
  const top = byId('laneInfoTop');
  const bottom = byId('laneInfoBottom');
  for (const strip of [top, bottom]) {
    strip.style.left = `${rect.x}px`;
    strip.style.width = `${rect.w}px`;
  }
  top.style.top = `${Math.max(0, rect.y - 60)}px`;
  bottom.style.top = `${rect.y + rect.h}px`;
}

// One overlay model, refilled every frame.
const overlayModel: OverlayModel = { imageWidth: 1920, imageHeight: 1080, lanes: [], roiEditing: false };

function drawPreview(): void {
  const video = app.source.video;
  if (video.videoWidth > 0) {
    previewStage.syncSize(video.videoWidth, video.videoHeight);
    previewStage.drawVideo(video, app.source.picture);
    overlayModel.imageWidth = video.videoWidth;
    overlayModel.imageHeight = video.videoHeight;
  } else {
    previewStage.resetSize();
    overlayModel.imageWidth = 1920;
    overlayModel.imageHeight = 1080;
  }
  const viewports = app.laneViewports;
  const judged = app.enabledGates.length > 0;
  const roi = app.judgingRoi;
  const testDiag = offlineTests.testDiagnostics;
  overlayModel.lanes.length = viewports.length;
  for (let i = 0; i < viewports.length; i += 1) {
    const v = viewports[i]!;
    // A lane without a configuration entry is not judged; a test judges the lanes it shows.
    const enabled = testDiag !== null || (judged && app.config.lanes.find((l) => l.lane === v.lane)?.enabled === true);
    const entry = overlayModel.lanes[i];
    if (entry) {
      entry.lane = v.lane;
      entry.viewport = v.viewport;
      entry.roi = roi;
      entry.enabled = enabled;
    } else {
      overlayModel.lanes[i] = { lane: v.lane, viewport: v.viewport, roi, enabled };
    }
  }
  overlayModel.roiEditing = uiContext.roiEditing && testDiag === null;
  previewStage.render(overlayModel);
}

function wireRecordControls(): void {
  byId('recordBtn').addEventListener('click', () => void recordControls.toggleRecording());
  byId('recordLaneSelect').addEventListener('change', () => recordControls.refreshRecordButton());
  recordControls.refreshRecordButton();
}

const renderLoop = new RenderLoop(app, {
  drawPreview,
  refreshPeriodic: () => {
    offlineTests.checkStaleTest();
    // A test that started, ended or settled a gate rebuilds the sample page;
    // in between only its live lines move.
    const key = testPanelsKey(offlineTests, uiContext.samplingGateId);
    if (key !== testPanels) {
      testPanels = key;
      refreshPanels();
    } else refreshTestLive(offlineTests);
    displays.refreshBars();
    laneInfo.render();
    displays.refreshLaneStats();
    displays.refreshSaveButton();
  },
  updateLaneTiming: () => {
    if (pictureRect.w >= 8 && pictureRect.h >= 8) race.updateOverlay(pictureRect);
  },
  notify: setStatus,
  afterPasses: () => {
    laneInfo.render();
    if (currentTab === 'events') refreshPanels();
  },
}, race);

const closeGuard = new CloseGuard({
  hasUnsavedChanges: () => trackState.hasUnsavedChanges(),
  confirmDiscard: (text, action) => confirmDiscard(trackState, text, action),
  notify: setStatus,
  closeWindow,
  destroyWindow,
  errorText,
  later: (run, ms) => void setTimeout(run, ms),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});
closeGuard.addFlush('录像', () => recorder.stopAndSave());
closeGuard.addFlush('设备配置', () => configWriter.flush());
closeGuard.addFlush('样本池', () => tracks.keeper.flushAutosave());
// A browser tab has no close request to hold: a pending write goes out as the page is left.
window.addEventListener('pagehide', () => void configWriter.flush());

// The track menu; its items are disabled while racing (the live bars).
function wireTrackMenu(): void {
  const items: Record<string, () => void> = {
    new: () => tracks.newTrackPrompt(),
    load: () => tracks.dialogs.openTrackList(),
    save: () => void uiContext.saveTrack(),
    saveAs: () => trackState.openSaveAs(trackState.trackName()),
  };
  for (const item of document.querySelectorAll<HTMLElement>('#menuTrack + .menu-pop [data-track]')) {
    const run = items[item.dataset['track'] ?? ''];
    if (run) item.addEventListener('click', run);
  }
}

async function startApp(): Promise<void> {
  const device = await readDeviceConfig();
  app.init(parseDeviceConfig(device));
  await tracks.startUp(device);
  uiContext.localLapCount = race.setLocalLapCount(readJudgeSettings().localLapCount);
  app.source.onPlayStateChange(() => displays.refreshPlayerBar());
  app.onListeningChange((on) => {
    displays.refreshJudgeButtons();
    race.onListeningChange(on);
    markJudgingRun(on ? race.judgeRunId : null);
  });
  displays.refreshJudgeButtons();

  actions.wireTopBar();
  wireRecordControls();
  void Recorder.probe().then(() => recordControls.refreshRecordButton(), () => undefined);
  wireTabs(showTab);
  wireMenus(showTab);
  wireTrackMenu();
  installUpdateDialog();
  wireDirtyDialog(trackState);
  wireWindowControls(closeGuard);
  actions.wirePlayerBar();
  const hostDialog = new RaceHostDialog({ wiring: race, inDesktop: IN_DESKTOP, discover: discoverHosts, settings: judgeSettings });
  race.onLinkChange((snapshot) => hostDialog.onHostChange(snapshot));
  hostDialog.onHostChange(race.hostSnapshot());
  installAccount({ notify: setStatus });

  refreshPanels();
  showTab(currentTab);
  displays.refreshLaneModeSelect();
  // The ready line comes after the device listing (bounded), whose warning
  // stays on the device list: which came last must not depend on timing.
  const devicesListed = Promise.race([actions.refreshDevices().catch(() => undefined),
    new Promise((resolve) => setTimeout(resolve, 5000))]);

  if (IN_DESKTOP) {
    appVersion().then(
      (version) => {
        if (version) byId('aboutVersion').textContent = `版本 ${version}`;
      },
      (error) => console.warn('[启动] 读取版本失败：', errorText(error)),
    );
  }
  const dataDir = await readDataDir();
  byId('statusRight').textContent = `数据目录：${dataDir}`;
  uiContext.dataDir = dataDir;
  renderLoop.start();
  await devicesListed;
  setStatus('就绪：连接采集卡后点「开始采集」，或打开本地视频离线验证', 'info');
  // A recording cut short by the page's end is told once, and stays on the
  // line until the next notice.
  const unfinished = takeUnfinishedRecording(pageGuardStore());
  if (unfinished) {
    const text = unfinishedRecordingText(unfinished);
    console.warn(`[录制] ${text}`);
    setStatus(text, 'err');
  }
  // After the capture devices' own notice and a recording's, so nothing covers it.
  await reportInterruption(setStatus).catch((error: unknown) =>
    console.warn('[启动] 读取网页进程中断失败：', errorText(error)));
}

startApp().catch((error: unknown) => {
  console.error('[启动] 页面启动失败：', error);
  setStatus(`页面启动失败：${errorText(error)}`, 'err');
});
