// The displays that follow the video and the judging without a user action:
// the stage bar, the button states, the lane-mode select and the player bar.
// Called from the render loop every few frames and after actions; they only
// set texts, titles and flags, so steady frames change no element lists.
import type { AppController } from '../controller/appController.ts';
import type { SimDiagnostics } from '../results/gateEvents.ts';
import { formatMinSec } from '../common/format.ts';
import { raceTestButtonState } from '../controller/buttonStates.ts';
import { byId, el } from './dom.ts';
import { showUnsavedLine } from './status.ts';

export const RACING_LANE_TITLE = '比赛进行中不能切换通道数：请先用顶栏「停止」结束比赛';

// Writes only what changed, so steady frames cause no style or layout work.
export function setText(node: HTMLElement, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}
function setTitle(node: HTMLElement, title: string): void {
  if (node.title !== title) node.title = title;
}
function setDisabled(node: HTMLElement, on: boolean): void {
  const control = node as HTMLButtonElement;
  if (control.disabled !== on) control.disabled = on;
}
function setHidden(node: HTMLElement, on: boolean): void {
  if (node.hidden !== on) node.hidden = on;
}

// A video file with a picture: a race recording or a sample video.
export const hasRaceVideo = (app: AppController): boolean => app.sourceKind === 'file' && app.hasPicture;
export const cameraRunning = (app: AppController): boolean => app.sourceKind === 'camera' && app.hasPicture;

// What the displays read of the tests and the sampling beside the controller.
export interface TestView {
  readonly sampleTestRunning: boolean;
  readonly trackTestRunning: boolean;
  readonly testDiagnostics: SimDiagnostics | null;
  readonly run: { kind: 'sample' | 'track'; results: readonly { gateId: string; times: readonly number[] }[] } | null;
}

export interface DisplaySources {
  tests(): TestView | null;
  samplingGateId(): string | null;
  // Times of the gate's cross marks that belong to the open video.
  crossMarkTimes(gateId: string): number[];
  refreshRecordButton(): void;
  hasUnsavedChanges(): boolean;
  trackName(): string;
}

const NO_SOURCES: DisplaySources = {
  tests: () => null, samplingGateId: () => null, crossMarkTimes: () => [], refreshRecordButton: () => {},
  hasUnsavedChanges: () => false, trackName: () => '',
};

// No frame for this long and the frame rate shows as idle.
const FPS_IDLE_MS = 1000;

export class LiveDisplays {
  // True while the user drags the seek bar: the bar then shows the drag.
  seeking = false;
  private seekKey = '';
  private lastFrames = -1;
  private lastFrameAt = 0;

  constructor(private readonly app: AppController, private readonly sources: DisplaySources = NO_SOURCES) {}

  private get sampleTestRunning(): boolean {
    return this.sources.tests()?.sampleTestRunning ?? false;
  }

  // Frames keep coming: the processed count moved within the last second.
  private framesFlowing(frames: number): boolean {
    const now = performance.now();
    if (frames !== this.lastFrames) {
      this.lastFrames = frames;
      this.lastFrameAt = now;
    }
    return now - this.lastFrameAt < FPS_IDLE_MS;
  }

  refreshBars(): void {
    const app = this.app;
    const stats = app.stats();
    this.refreshLaneModeSelect();
    this.refreshPlayerBar();
    this.sources.refreshRecordButton();
    this.refreshJudgeButtons();
    this.refreshStepButton();
    const capture = byId('startCamera');
    const live = stats.running && app.sourceKind === 'camera';
    setText(capture, live ? '停止采集' : '开始采集');
    setTitle(capture, live ? '关闭采集卡（判定监听随之停止）' : '打开采集卡并开始判定监听');
    setText(byId('sourceInfo'), stats.running ? `${stats.sourceLabel} · ${stats.width}×${stats.height}` : stats.sourceLabel);
    const fps = byId('fpsInfo');
    const flowing = this.framesFlowing(stats.processed);
    setText(fps, stats.running && flowing ? `${stats.fps} fps` : '—');
    setTitle(fps, app.advanceMode === 'step' ? '逐帧模式：当前实际处理速度（不是片源帧率）' : '画面实际到达帧率');
    setText(byId('costInfo'), stats.running
      ? `${app.isListening ? '判定' : '监听已停'} ${stats.costMs.toFixed(1)} ms/帧 · 本场丢帧 ${stats.dropped}`
      : '—');
    setText(byId('hintInfo'), stats.error);
  }

  refreshLaneModeSelect(): void {
    const app = this.app;
    const select = byId<HTMLSelectElement>('laneModeSelect');
    const racing = app.isRacing;
    const lanes = app.laneCount;
    setDisabled(select, racing);
    const value = lanes === 1 ? '1' : '4';
    if (select.value !== value) select.value = value;
    let title: string;
    if (racing) title = RACING_LANE_TITLE;
    else if (app.isSampleVideo) {
      title = lanes === 1
        ? '当前按 1 通道处理（整幅画面）：采样、标记、重建都可用'
        : '当前按 2×2 四宫格处理：可以整幅回放、跑采样调试；采样 / 标记 / 重建要切回 1 通道';
    } else if (lanes === 1) title = '当前按 1 通道判定（整幅画面当作一路）；选 4 通道可切回 2×2 四宫格';
    else if (app.sourceKind === 'camera') title = '当前按 2×2 四宫格切成 4 条通道；选 1 通道把整幅当作一路';
    else title = '比赛录像按 2×2 四宫格切成 4 条通道；选 1 通道把整幅当作一路';
    setTitle(select, title);
  }

  refreshJudgeButtons(): void {
    const app = this.app;
    const racing = app.isRacing;
    setDisabled(byId('startJudge'), app.isListening);
    setDisabled(byId('stopBtn'), !app.isListening);
    const raceVideo = hasRaceVideo(app);
    const optional = (id: string, disabled: boolean) => {
      const node = document.getElementById(id);
      if (node) setDisabled(node, disabled);
    };
    const raceTest = document.getElementById('raceTestBtn');
    if (raceTest) {
      const state = raceTestButtonState(app, this.sources.tests()?.trackTestRunning ?? false);
      setDisabled(raceTest, state.disabled);
      setText(raceTest, state.text);
      setTitle(raceTest, state.title);
    }
    optional('raceOpenBtn', racing);
    optional('raceReplayBtn', racing || !raceVideo);
    optional('raceCloseBtn', racing || !raceVideo);
    optional('gateSaveBtn', racing);
    optional('openSampleVideo', racing);
    for (const id of ['laneSplit1', 'laneSplit4']) {
      const node = document.getElementById(id);
      if (!node) continue;
      setDisabled(node, racing);
      setTitle(node, racing ? RACING_LANE_TITLE : '切换按 1 / 4 通道判定（与「通道 / ROI」页的「画面切分」是同一个配置项）');
    }
    for (const item of document.querySelectorAll<HTMLElement>('#menuTrack + .menu-pop [data-track]')) {
      setDisabled(item, racing);
    }
  }

  refreshStepButton(): void {
    const app = this.app;
    const button = byId('judgeStepBtn');
    setHidden(button, !hasRaceVideo(app));
    const step = app.advanceMode === 'step';
    setText(button, step ? '逐帧' : '实时');
    button.classList.toggle('primary', step);
    setTitle(button, step
      ? '当前逐帧推进：每帧判定完再前进一帧，不卡也不丢帧（比实时慢）；点一下切回实时'
      : '当前实时播放：跟视频速度，判定算不过来会丢帧；点一下切到逐帧（慢但不卡）');
  }

  refreshSaveButton(): void {
    const dirty = this.sources.hasUnsavedChanges();
    const save = document.getElementById('gateSaveBtn');
    if (save) {
      const name = this.sources.trackName();
      setText(save, dirty ? '保存 •' : '保存');
      setTitle(save, name
        ? `覆盖保存到「${name}.race」${dirty ? '：当前有未保存的改动，判定仍按文件里的参数执行' : '（内容与文件一致）'}`
        : '当前还没有赛道文件：点一下先起名字另存');
    }
    showUnsavedLine(dirty, '赛道有未保存改动：判定仍按已保存版本执行');
  }

  refreshPlayerBar(): void {
    const app = this.app;
    const bar = byId('playerBar');
    setHidden(bar, !app.isSampleVideo);
    if (!app.isSampleVideo) return;
    const seek = byId<HTMLInputElement>('seekBar');
    const duration = app.videoDuration;
    const testing = this.sampleTestRunning;
    setDisabled(seek, testing || !(duration > 0));
    const max = String(duration > 0 ? duration : 0);
    if (seek.max !== max) seek.max = max;
    const time = this.seeking ? Number(seek.value) : app.videoTime;
    if (!this.seeking) {
      const value = String(time);
      if (seek.value !== value) seek.value = value;
    }
    setText(byId('playerElapsed'), formatMinSec(time));
    setText(byId('playerDuration'), formatMinSec(duration));
    setSeekProgress(seek, duration > 0 ? Math.min(100, (time / duration) * 100) : 0);
    const play = byId('playToggle');
    setText(play, app.videoPaused ? '播放' : '暂停');
    setTitle(play, testing ? '自检进行中：点一下会先停止自检并定格画面' : '播放 / 暂停（采样时先定格再记录）');
    setDisabled(byId('framePrev'), testing);
    setDisabled(byId('frameNext'), testing);
    this.refreshSeekMarks(duration);
  }

  // Cross marks of the sampling gate on the open video, the track test's hits
  // and the single-gate test's hits; rebuilt only when one of them changes.
  refreshSeekMarks(duration: number): void {
    const gateId = this.sources.samplingGateId();
    const truth = gateId ? this.sources.crossMarkTimes(gateId) : [];
    const run = this.sources.tests()?.run ?? null;
    const done = run?.kind === 'track' ? run.results.flatMap((r) => r.times) : [];
    const hits = run?.kind === 'sample' ? run.results.flatMap((r) => r.times) : [];
    const times = (list: readonly number[]) => list.map((t) => t.toFixed(2)).join(',');
    const key = [duration.toFixed(2), this.app.videoLabel, gateId ?? '', times(truth), times(done), times(hits)].join('|');
    if (key === this.seekKey) return;
    this.seekKey = key;
    const marks: HTMLElement[] = [];
    if (duration > 0) {
      const mark = (t: number, cls: string, title: string) => {
        const node = el('span', cls);
        node.style.left = `${Math.min(100, Math.max(0, (t / duration) * 100))}%`;
        if (title) node.title = title;
        marks.push(node);
      };
      for (const t of truth) mark(t, 'truth', `穿门标记 ${formatMinSec(t)}`);
      for (const t of done) mark(t, 'done', '');
      for (const t of hits) mark(t, '', '');
    }
    byId('seekMarks').replaceChildren(...marks);
  }

  // The lanes page's per-gate state lines, for each used lane and enabled gate.
  refreshLaneStats(): void {
    const app = this.app;
    const gates = app.enabledGates;
    const tests = this.sources.tests();
    const testDiag = tests?.testDiagnostics ?? null;
    // A single-gate test shows its one gate; the other gates keep live judging.
    const testedGate = testDiag && tests?.run?.kind === 'sample' ? tests.run.results[0]?.gateId ?? null : null;
    for (let lane = 1; lane <= app.laneCount; lane += 1) {
      const enabled = app.config.lanes.find((l) => l.lane === lane)?.enabled === true;
      gates.forEach((gate, i) => {
        const node = document.getElementById(`laneStat${lane}_${i}`);
        if (!node) return;
        const diag = gate.id === testedGate ? testDiag : app.diagnosticsOf(lane, gate.id);
        const { text, hot } = laneStatLine(enabled, diag);
        setText(node, text);
        node.classList.toggle('hot', hot);
      });
    }
  }
}

export function laneStatLine(enabled: boolean, d: SimDiagnostics | null): { text: string; hot: boolean } {
  if (!enabled) return { text: '未参与', hot: false };
  if (!d) return { text: '待机', hot: false };
  if (d.noSignal) return { text: '无信号', hot: false };
  const approaching = d.phase === 'approaching';
  const closing = d.sequence && approaching;
  const state = closing ? '顺序收盘' : approaching ? '穿门中' : d.phase === 'cooldown' ? '冷却' : '待机';
  const cross = d.scores.cross < 0 ? '无模板' : `穿门 ${Math.round(d.scores.cross * 100)}%`;
  const notOk = d.ok || closing ? '' : ' · 未达标';
  const w = d.sequenceWindow;
  const window = w?.open ? ` · 进 ${w.beforeHits}/${w.needBefore} 穿 ${w.crossHits}/${w.needCross}` : '';
  return { text: `${state} · ${cross}${notOk}${window}`, hot: approaching };
}

export function setSeekProgress(seek: HTMLElement, percent: number): void {
  const value = `${percent.toFixed(2)}%`;
  if (seek.style.getPropertyValue('--seek-progress') !== value) seek.style.setProperty('--seek-progress', value);
}
