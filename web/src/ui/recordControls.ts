// The main page's recording controls: the record button and its scope
// select, starting and stopping by hand, and the automatic recording while
// the page is linked to a race host. At most one recording runs; a start in
// progress locks the button until it resolved.
import { errorText } from '../bridge/desktop.ts';
import { formatMinSec } from '../common/format.ts';
import { laneViewports } from '../common/viewports.ts';
import { NO_RECORDING_ENCODER, Recorder } from '../record/recorder.ts';
import type { RecordingOptions } from '../record/recorder.ts';
import type { StatusLevel } from '../common/statusLevel.ts';

// What the controls read of the current picture source.
export interface RecordSource {
  kind: string; // 'camera' for a capture device
  stream: MediaStream | null;
  width: number;
  height: number;
  fps: number;
  video: HTMLVideoElement | null;
}

// The parts of the button and the select the controls set.
export interface RecordButtonView {
  textContent: string | null;
  title: string;
  disabled: boolean;
  classList: { toggle(name: string, on: boolean): unknown };
}
export interface RecordScopeView {
  value: string;
  title: string;
  disabled: boolean;
}

export interface RecorderLike {
  readonly active: boolean;
  readonly elapsedMs: number;
  start(stream: MediaStream, options: RecordingOptions): Promise<void>;
  stop(): Promise<{ path: string; bytes: number; durationMs: number; droppedFrames?: number }>;
}

export interface RecordControlDeps {
  source(): RecordSource;
  recordDir(): string;
  button: RecordButtonView;
  scope: RecordScopeView;
  notify(text: string, level: StatusLevel): void;
  // The race-host link's state and the text naming its current event.
  linkState?: () => string;
  recordingEventText?: () => string;
  supported?: () => boolean;
  makeRecorder?: () => RecorderLike;
}

export const RECORD_TITLE_RECORDING = '点击结束录制，文件保存到数据目录的 recordings 下';
export const RECORD_TITLE_NOT_READY = '只有采集卡画面能录制：先点「开始采集」';
export const RECORD_TITLE_WHOLE = '录整幅四宫格：用于回放验证过门判定';
export const SCOPE_TITLE_LOCKED = '录制中不能改录制范围，先点「停止录制」';
export const SCOPE_TITLE = '录制范围：整幅四宫格用于回放验证；单通道录像可直接当「采样视频」载入标定模板';
export const NOT_CAPTURE = '录制只对采集卡画面可用：先点「开始采集」';
export const NO_PICTURE_YET = '采集画面还没出图：等预览出来再录';
export const SAVING = '正在保存录制文件…';
export const AUTO_STARTED = '已连接主机：判定开始时自动开始录像';
export const AUTO_STOPPED = '已停止判定：自动录像同步结束并保存';

const laneTitle = (n: number): string => `只录 ${n} 号通道：存成单通道画面，可直接用「打开采样视频」载入标定模板`;

export class RecordControls {
  private current: RecorderLike | null = null;
  private auto = false;
  private starting: Promise<void> | null = null;
  private saving: Promise<boolean> | null = null;
  linkState: () => string;
  recordingEventText: () => string;

  constructor(private readonly deps: RecordControlDeps) {
    this.linkState = deps.linkState ?? (() => 'idle');
    this.recordingEventText = deps.recordingEventText ?? (() => '');
  }

  get recording(): boolean {
    return this.current !== null;
  }

  // 0 the whole picture, 1..4 one lane.
  recordingScope(): number {
    const n = Math.floor(Number(this.deps.scope.value));
    return n >= 1 && n <= 4 ? n : 0;
  }

  private capturing(): RecordSource | null {
    const source = this.deps.source();
    return source.kind === 'camera' && source.stream ? source : null;
  }

  refreshRecordButton(): void {
    const { button, scope } = this.deps;
    const current = this.current;
    // A recorder that ended by itself (an error, the source gone) is saved now.
    if (current && !current.active) {
      void this.stopRecording();
      return;
    }
    const recording = current !== null;
    const text = current ? `停止录制 ${formatMinSec(current.elapsedMs / 1000)}` : '录制';
    if (button.textContent !== text) button.textContent = text;
    button.classList.toggle('on', recording);
    const ready = this.capturing() !== null;
    // Without a recorder the button says so up front instead of after a click.
    const unsupported = !recording && !(this.deps.supported ?? Recorder.isSupported)();
    const disabled = unsupported || !(recording || ready);
    if (button.disabled !== disabled) button.disabled = disabled;
    const lane = this.recordingScope();
    const title = recording ? RECORD_TITLE_RECORDING
      : unsupported ? NO_RECORDING_ENCODER
      : !ready ? RECORD_TITLE_NOT_READY
      : lane > 0 ? laneTitle(lane) : RECORD_TITLE_WHOLE;
    if (button.title !== title) button.title = title;
    if (scope.disabled !== recording) scope.disabled = recording;
    const scopeTitle = recording ? SCOPE_TITLE_LOCKED : SCOPE_TITLE;
    if (scope.title !== scopeTitle) scope.title = scopeTitle;
  }

  async toggleRecording(): Promise<void> {
    // A start in progress: the click changes nothing.
    if (this.starting) return;
    if (this.current) {
      await this.stopRecording();
      return;
    }
    const source = this.capturing();
    if (!source || !source.stream) {
      this.deps.notify(NOT_CAPTURE, 'warn');
      return;
    }
    if (!(this.deps.supported ?? Recorder.isSupported)()) {
      this.deps.notify(NO_RECORDING_ENCODER, 'err');
      return;
    }
    if (!(source.width >= 2 && source.height >= 2)) {
      this.deps.notify(NO_PICTURE_YET, 'warn');
      return;
    }
    const lane = this.recordingScope();
    let crop = null;
    if (lane > 0) {
      crop = laneViewports(source.width, source.height).find((v) => v.lane === lane)?.viewport ?? null;
      if (!crop) {
        this.deps.notify(`找不到 ${lane} 号通道的画面范围：确认采集画面是 2×2 四宫格`, 'warn');
        return;
      }
    }
    const recorder = this.deps.makeRecorder ? this.deps.makeRecorder() : new Recorder();
    const options: RecordingOptions = {
      width: source.width, height: source.height, fps: source.fps, lane, crop, video: source.video,
      dir: this.deps.recordDir(), eventText: this.recordingEventText(),
    };
    const stream = source.stream;
    this.starting = (async () => {
      try {
        await recorder.start(stream, options);
        this.current = recorder;
        const scopeText = lane > 0 ? `${lane} 号通道` : '整幅四宫格';
        this.deps.notify(`录制中 0:00 · ${scopeText}`, 'info');
        this.deps.notify(lane > 0
          ? `开始录制：只录 ${lane} 号通道，录完可直接用「打开采样视频」载入标定模板`
          : '开始录制：整幅四宫格，画面直接编码落盘，不影响判定', 'ok');
      } catch (error) {
        this.deps.notify(`开始录制失败：${errorText(error)}`, 'err');
      }
    })();
    try {
      await this.starting;
    } finally {
      this.starting = null;
      this.refreshRecordButton();
    }
  }

  // Resolves once the file is finished; true when it was saved without error.
  // A save already under way is waited for (the window's close needs it done).
  async stopRecording(): Promise<boolean> {
    if (this.starting) await this.starting;
    const recorder = this.current;
    this.auto = false;
    if (!recorder) {
      if (this.saving) await this.saving;
      return false;
    }
    // Taken off first: a second stop finds nothing to do.
    this.current = null;
    this.saving = this.save(recorder);
    try {
      return await this.saving;
    } finally {
      this.saving = null;
    }
  }

  private async save(recorder: RecorderLike): Promise<boolean> {
    this.deps.notify(SAVING, 'info');
    this.refreshRecordButton();
    try {
      const r = await recorder.stop();
      const dropped = r.droppedFrames ? ` · 编码跟不上丢弃 ${r.droppedFrames} 帧` : '';
      this.deps.notify(`录制已保存：${r.path}（${(r.bytes / 1048576).toFixed(1)} MB · ${formatMinSec(r.durationMs / 1000)}${dropped}）`, 'ok');
      return true;
    } catch (error) {
      this.deps.notify(errorText(error), 'err');
      return false;
    } finally {
      this.refreshRecordButton();
    }
  }

  // Judging started (not a race test): record while linked to a race host.
  async autoStartRecording(): Promise<void> {
    const state = this.linkState();
    if (state !== 'assigned' && state !== 'pending') return;
    if (this.current || this.starting) return;
    const source = this.capturing();
    if (!source || !(source.width > 0 && source.height > 0)) return;
    await this.toggleRecording();
    const started = this.current as RecorderLike | null;
    if (started?.active) {
      this.auto = true;
      this.deps.notify(AUTO_STARTED, 'ok');
    }
  }

  // Judging stopped: only an automatic recording ends with it.
  async autoStopRecording(): Promise<void> {
    if (!this.auto) return;
    // A failed save keeps its error on the status line.
    if (await this.stopRecording()) this.deps.notify(AUTO_STOPPED, 'ok');
  }
}
