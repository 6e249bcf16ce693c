// The actions behind the page's fixed controls: capture, opening videos,
// starting and stopping judging, the race video, the lane mode and the
// player bar. Each tells the user what happened on the status line.
import type { AppController } from '../controller/appController.ts';
import { IN_DESKTOP, errorText } from '../bridge/desktop.ts';
import { pickVideoFile } from '../bridge/files.ts';
import { installTools, prepareVideo, readToolsStatus } from '../bridge/video.ts';
import { confirmQuestion } from '../bridge/window.ts';
import { listCaptureDevices } from '../media/capture.ts';
import { el, byId } from './dom.ts';
import { formatMinSec } from '../common/format.ts';
import { cameraRunning, hasRaceVideo, LiveDisplays } from './liveDisplays.ts';
import { setStatus } from './status.ts';
import { loadWithToolsOffer, offerToolsInstall } from '../controller/toolsOffer.ts';

export type VideoKind = 'sample' | 'verify';

export const videoKindLabel = (kind: VideoKind): string =>
  kind === 'sample' ? '采样视频（单路画面）' : '比赛录像（四宫格）';

const SAMPLE_IN_FOUR_LANES = '当前是 4 通道（2×2 四宫格）：可整幅回放与跑采样调试；采样 / 标记 / 重建 / 单门测试请把顶栏切回「1 通道 · 整幅画面」';

const nextFrame = (): Promise<void> => new Promise((resolve) => {
  // A hidden window gets no animation frames; a timer bounds the wait.
  const timer = setTimeout(resolve, 100);
  requestAnimationFrame(() => {
    clearTimeout(timer);
    resolve();
  });
});

// The picture size arrives with the first frame; the stream's own settings
// know it as soon as the device is open.
function captureSize(app: AppController): { width: number; height: number } {
  const { width, height } = app.source.size;
  if (width > 0 && height > 0) return { width, height };
  const settings = app.mediaStream?.getVideoTracks()[0]?.getSettings();
  return { width: settings?.width ?? 0, height: settings?.height ?? 0 };
}

// The recording as the actions drive it.
export interface PageRecorder {
  // Stops a running recording and waits until it is finished and stored.
  stopAndSave(): Promise<void>;
  autoStart(): void;
  autoStop(): void;
  refreshButton(): void;
}

// The lap timing as the actions reset it and tell the race host.
export interface PageTiming {
  resetAll(): void;
  forceNextMessage(): void;
  sendNow(): void;
}

export interface ActionHooks {
  recorder: PageRecorder;
  timing: PageTiming;
  refreshPanels(): void;
  saveConfigSoon(): void;
  // Stops a running single-gate or track test (which pauses the video);
  // false when none runs.
  stopTest(): boolean;
}

export class PageActions {
  raceTestActive = false;
  pendingFileKind: VideoKind = 'verify';

  constructor(
    private readonly app: AppController,
    private readonly displays: LiveDisplays,
    private readonly hooks: ActionHooks,
  ) {
    // Only the slow way is worth the user's attention.
    app.source.onStepNote((text, slow) => {
      if (slow) setStatus(text, 'warn');
    });
  }

  private setStageHint(shown: boolean): void {
    byId('stageHint').hidden = !shown;
  }

  async refreshDevices(): Promise<void> {
    const select = byId<HTMLSelectElement>('deviceSelect');
    try {
      const devices = await listCaptureDevices();
      const configured = this.app.config.camera.deviceId;
      const options = devices.map((d) => {
        const option = el('option', undefined, d.label);
        option.value = d.deviceId;
        option.selected = d.deviceId === configured;
        return option;
      });
      select.replaceChildren(...options);
      if (!configured && devices[0]) {
        const first = devices[0].deviceId;
        this.app.updateConfig((c) => {
          c.camera.deviceId = first;
        });
        this.hooks.saveConfigSoon();
      }
      select.title = '';
    } catch (error) {
      const message = errorText(error);
      console.warn('[采集] 枚举设备失败：', message);
      const cut = message.indexOf('：');
      const option = el('option', undefined, cut >= 0 ? message.slice(0, cut) : message);
      option.value = '';
      select.replaceChildren(option);
      select.title = message;
      setStatus(message, 'warn');
    }
  }

  async toggleCapture(): Promise<void> {
    const app = this.app;
    if (cameraRunning(app)) {
      await this.hooks.recorder.stopAndSave();
      app.stop();
      this.setStageHint(true);
      this.hooks.recorder.refreshButton();
      this.displays.refreshBars();
      setStatus('已停止采集（判定监听同步关闭）', 'warn');
      return;
    }
    await this.hooks.recorder.stopAndSave();
    const chosen = byId<HTMLSelectElement>('deviceSelect').value || app.config.camera.deviceId;
    if (!chosen) {
      setStatus('没有可用的采集设备：请插入 HDMI 采集卡后点「刷新」', 'err');
      return;
    }
    if (chosen !== app.config.camera.deviceId) {
      app.updateConfig((c) => {
        c.camera.deviceId = chosen;
      });
      this.hooks.saveConfigSoon();
    }
    setStatus('正在打开采集设备…', 'info');
    app.setListening(false);
    try {
      await app.startCamera();
    } catch (error) {
      setStatus(errorText(error), 'err');
      return;
    }
    this.setStageHint(false);
    this.hooks.refreshPanels();
    const { width, height } = captureSize(app);
    setStatus(`采集已启动：${width}×${height}（四宫格 4 通道）· 点「开始」开始判定与录像`, 'ok');
  }

  async openVideo(kind: VideoKind): Promise<void> {
    const app = this.app;
    if (app.isRacing) {
      setStatus('比赛进行中不能更换画面：请先用顶栏「停止」结束比赛', 'warn');
      return;
    }
    await this.hooks.recorder.stopAndSave();
    if (!IN_DESKTOP) {
      this.pendingFileKind = kind;
      byId<HTMLInputElement>('fileInput').click();
      return;
    }
    let path: string | null;
    try {
      path = await pickVideoFile();
    } catch (error) {
      setStatus(`打开文件框失败：${errorText(error)}`, 'err');
      return;
    }
    if (!path) return;
    const chosen = path;
    const load = async () => {
      setStatus('正在准备视频（必要时换容器）…', 'info');
      const prepared = await prepareVideo(chosen);
      await app.openVideoUrl(prepared.url, prepared.label, kind, chosen, prepared.originalName, prepared.cacheId,
        { url: prepared.fetchUrl });
      this.setStageHint(false);
      this.hooks.refreshPanels();
      const head = `已载入${videoKindLabel(kind)}`;
      setStatus(prepared.note ? `${head} ${prepared.label}：${prepared.note}` : `${head}：${prepared.label}`, 'ok');
      if (kind === 'sample' && app.laneCount !== 1) setStatus(SAMPLE_IN_FOUR_LANES, 'warn');
    };
    const offer = (message: string) => offerToolsInstall(message, {
      readToolsStatus, installTools, ask: confirmQuestion, notify: setStatus, errorText,
    });
    await loadWithToolsOffer(load, offer, setStatus, errorText);
  }

  // The hidden file input of browser mode.
  async openChosenFile(input: HTMLInputElement): Promise<void> {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const kind = this.pendingFileKind;
    await this.hooks.recorder.stopAndSave();
    try {
      await this.app.openVideoFile(file, kind);
    } catch (error) {
      setStatus(errorText(error), 'err');
      return;
    }
    this.setStageHint(false);
    this.hooks.refreshPanels();
    setStatus(`已载入${videoKindLabel(kind)}：${file.name}`, 'ok');
  }

  async startJudging(raceTest: boolean): Promise<void> {
    const app = this.app;
    if (!app.hasPicture) {
      setStatus('还没有画面：先点「开始采集」或「打开竞速录像」，再开始判定监听', 'warn');
      return;
    }
    this.raceTestActive = raceTest;
    await nextFrame();
    app.setListening(true, raceTest);
    if (raceTest && app.sourceKind === 'file') {
      app.source.setLoop(false);
      await app.prepareLiveSession();
      await this.restartRaceVideo(true);
    }
    if (raceTest) {
      setStatus('赛道测试已开始：从头跑一遍，按当前草稿参数判定（不用先保存），成绩不推给主机', 'ok');
      return;
    }
    setStatus('判定监听已开始：正在识别过门并计时', 'ok');
    this.hooks.recorder.autoStart();
  }

  stopJudging(): void {
    const app = this.app;
    if (!app.isListening) {
      setStatus('判定监听已经是停止状态', 'warn');
      return;
    }
    const wasRaceTest = app.isRaceTest;
    app.setListening(false);
    this.raceTestActive = false;
    this.hooks.timing.resetAll();
    this.hooks.timing.forceNextMessage();
    if (!wasRaceTest) this.hooks.timing.sendNow();
    setStatus(wasRaceTest
      ? '赛道测试已结束：计时已清零（本次成绩没有推给主机）'
      : '已停止判定监听：计时已清零，视频仍在播放，点「开始」重新开始', 'warn');
    this.hooks.recorder.autoStop();
  }

  async restartRaceVideo(silent = false): Promise<void> {
    const app = this.app;
    if (!hasRaceVideo(app)) {
      setStatus('还没有载入竞速录像：先点「打开竞速录像」', 'warn');
      return;
    }
    app.resetDetectors();
    this.hooks.timing.resetAll();
    this.hooks.timing.forceNextMessage();
    this.hooks.timing.sendNow();
    try {
      await app.source.playFromStart();
    } catch (error) {
      setStatus(`视频无法从头播放：${errorText(error)}`, 'err');
      return;
    }
    this.displays.refreshBars();
    if (!silent) setStatus('已从头重开：计时器全部清零', 'ok');
  }

  async closeRaceVideo(): Promise<void> {
    const app = this.app;
    if (!hasRaceVideo(app)) {
      setStatus('当前没有载入竞速录像', 'warn');
      return;
    }
    await this.hooks.recorder.stopAndSave();
    app.stop();
    this.hooks.timing.resetAll();
    this.hooks.timing.sendNow();
    this.setStageHint(true);
    this.hooks.refreshPanels();
    setStatus('已关闭竞速录像：计时已清零', 'warn');
  }

  changeLaneMode(select: HTMLSelectElement): void {
    const app = this.app;
    const lanes = select.value === '1' ? 1 : 4;
    if (lanes === app.laneCount) return;
    if (app.isRacing) {
      select.value = app.laneCount === 1 ? '1' : '4';
      setStatus('比赛进行中不能切换通道数：请先用顶栏「停止」结束比赛', 'warn');
      return;
    }
    app.updateConfig((c) => {
      c.laneCount = lanes;
    });
    this.hooks.saveConfigSoon();
    this.hooks.refreshPanels();
    this.displays.refreshLaneModeSelect();
    if (lanes === 4 && app.isSampleVideo) setStatus('已切成 4 通道：采样 / 标记 / 重建采样需要切回 1 通道再做', 'warn');
    else setStatus(lanes === 1 ? '已切成 1 通道：整幅画面当作一路判定' : '已切成 4 通道：2×2 四宫格，四条通道各判一路', 'ok');
  }

  toggleAdvanceMode(): void {
    const app = this.app;
    if (app.sourceKind !== 'file') return;
    const step = app.advanceMode !== 'step';
    app.setAdvanceMode(step ? 'step' : 'realtime');
    this.displays.refreshStepButton();
    setStatus(step ? '已切换为逐帧推进：画面会变慢，但不会卡、也不丢帧' : '已切换为实时播放：跟视频速度，判定跟不上时会丢帧', 'ok');
  }

  togglePlayback(): void {
    if (this.hooks.stopTest()) {
      this.displays.refreshPlayerBar();
      this.hooks.refreshPanels();
      setStatus('已停止测试并定格画面', 'warn');
      return;
    }
    if (this.app.togglePlayback() === null) {
      setStatus('还没有可播放的画面：先「打开采样视频」或「开始采集」', 'warn');
      return;
    }
    this.displays.refreshPlayerBar();
  }

  stepFrame(n: number): void {
    if (!this.app.stepFrame(n)) {
      setStatus('当前画面无法逐帧：请先打开采样视频', 'warn');
      return;
    }
    this.displays.refreshPlayerBar();
  }

  gotoHit(seconds: number): void {
    // A running test would judge the same crossing again from here.
    this.hooks.stopTest();
    this.hooks.refreshPanels();
    this.app.seekVideoAndPause(seconds);
    this.displays.refreshPlayerBar();
    setStatus(`已定位到 ${formatMinSec(seconds)} 并定格`, 'ok');
  }

  wireTopBar(): void {
    byId('refreshDevices').addEventListener('click', () => void this.refreshDevices());
    navigator.mediaDevices?.addEventListener?.('devicechange', () => void this.refreshDevices());
    byId('startCamera').addEventListener('click', () => void this.toggleCapture());
    const laneMode = byId<HTMLSelectElement>('laneModeSelect');
    laneMode.addEventListener('change', () => this.changeLaneMode(laneMode));
    byId('startJudge').addEventListener('click', () => void this.startJudging(false));
    byId('stopBtn').addEventListener('click', () => this.stopJudging());
    byId('judgeStepBtn').addEventListener('click', () => this.toggleAdvanceMode());
    const input = byId<HTMLInputElement>('fileInput');
    input.addEventListener('change', () => void this.openChosenFile(input));
    this.hooks.recorder.refreshButton();
  }

  wirePlayerBar(): void {
    byId('playToggle').addEventListener('click', () => this.togglePlayback());
    byId('framePrev').addEventListener('click', () => this.stepFrame(-1));
    byId('frameNext').addEventListener('click', () => this.stepFrame(1));
    const seek = byId<HTMLInputElement>('seekBar');
    seek.addEventListener('input', () => {
      this.displays.seeking = true;
      const t = Number(seek.value);
      this.app.seekVideo(t);
      this.displays.refreshPlayerBar();
    });
    seek.addEventListener('change', () => {
      this.displays.seeking = false;
    });
  }
}
