// Judging, the page's lap timing and the race-host link joined up: every
// accepted pass goes to the host or into the local lap timer, lanes the host
// delegated get lap events and timing snapshots, the host's commands act on
// the local timing, the lane timing display is fed once a frame and every
// judging run leaves its judge log.
import type { EndedRunStats, OrderReject } from '../controller/appController.ts';
import type { GateEvent, SourceKind } from '../results/gateEvents.ts';
import type { LaneSetting, TrackSnapshot } from '../common/deviceConfig.ts';
import type { Gate } from '../common/track.ts';
import type { LaneViewport } from '../common/viewports.ts';
import { JudgeRunLog, START_UNSEEN_LABEL, judgeRunMeta, runSourceText, runSuspectNotice, suspectLapNotice } from '../results/judgeLog.ts';
import { laneMappingText, localOnlyWarning, toHostLane, toLocalLane } from '../common/laneMapping.ts';
import type { LaneMap } from '../common/laneMapping.ts';
import { LaneTimingBridge, laneTimingView } from '../common/laneTiming.ts';
import type { LaneTimingView } from '../common/laneTiming.ts';
import type { LaneStatus } from '../common/lapTimer.ts';
import { JudgeLogSink } from '../bridge/judgeLogs.ts';
import { RaceHostClient } from './raceHostClient.ts';
import type { HostCommand, HostLinkSnapshot, HostTarget, LinkStatus, RaceHostHandlers } from './raceHostClient.ts';
import { RaceTiming } from './raceTiming.ts';
import type { JudgeSettings } from './judgeSettings.ts';
import { DISCONNECTED, HOST_RESET_ALL, LOCAL_RESET, connectingTo, idleHostSnapshot, isLinked } from './hostTexts.ts';
import type { LaneRect, PictureRect } from '../common/previewLayout.ts';
import type { StatusLevel } from '../common/statusLevel.ts';
import { Emitter } from '../common/events.ts';

// The parts of the controller the wiring reads.
export interface JudgingView {
  readonly config: { lanes: LaneSetting[] };
  readonly laneCount: number;
  readonly judgingGates: Gate[];
  readonly judgingTrack: TrackSnapshot;
  readonly isListening: boolean;
  readonly isRaceTest: boolean;
  readonly sourceLabel: string;
  readonly sourceKind: SourceKind;
  readonly laneViewports: readonly LaneViewport[];
  readonly frameW: number;
  readonly frameH: number;
  readonly endedRunStats: EndedRunStats;
  readonly mediaClockMs: number | null;
}

// Where passes go after the notices: the judge run's log, lap timing and the race host.
export interface PassRouting {
  noteRejects(rejects: readonly OrderReject[]): void;
  routeGatePasses(events: readonly GateEvent[]): void;
  sendTimingUpdate(): void;
}

export interface LaneOverlay {
  update(rects: readonly LaneRect[], views: readonly LaneTimingView[]): void;
}

export interface RaceWiringDeps {
  app: JudgingView;
  now: () => number;
  today: () => Date;
  notify: (text: string, level?: StatusLevel) => void;
  overlay: LaneOverlay | null;
  logSink: JudgeLogSink;
  settings: { read(): JudgeSettings; write(settings: JudgeSettings): void };
  newClient: (handlers: RaceHostHandlers) => RaceHostClient;
  // Told of every change of the link before its subscribers are.
  onHostChange?: (snapshot: HostLinkSnapshot) => void;
}

const LANE_STATUSES: readonly string[] = ['idle', 'running', 'waiting', 'finished', 'aborted'];
const laneStatus = (s: unknown): LaneStatus => (LANE_STATUSES.includes(s as string) ? (s as LaneStatus) : 'idle');
const finiteOr = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export class RaceHostWiring implements PassRouting {
  hostClient: RaceHostClient | null = null;
  readonly laneTiming: LaneTimingBridge;
  private readonly timing: RaceTiming;
  private judgeRun: JudgeRunLog | null = null;
  // Resets of each local lane's timer, so the judge log starts its laps afresh.
  private readonly epochs = [0, 0, 0, 0, 0];
  // Per local lane since its timer last started afresh: whether a pass was
  // accepted, and how many the gate order refused before that (the lane's
  // start-gate crossing was missed, so its first lap is not the race's).
  private readonly passSeen = new Set<number>();
  private readonly refusedBeforeStart = new Map<number, number>();
  private lastLocalOnly = '';
  private readonly linkChanges = new Emitter<HostLinkSnapshot>();
  // Every change of the link (indicators, the dialog's status).
  readonly onLinkChange = this.linkChanges.event;

  constructor(private readonly deps: RaceWiringDeps) {
    this.laneTiming = new LaneTimingBridge(deps.now, 3);
    this.timing = new RaceTiming({
      timing: this.laneTiming,
      now: deps.now,
      link: () => this.hostClient,
      localLanes: () => this.judgedLocalLanes(),
    });
  }

  // Lanes -------------------------------------------------------------------------

  judgedLocalLanes(): number[] {
    const lanes: number[] = [];
    for (let lane = 1; lane <= this.deps.app.laneCount; lane++) {
      if (this.deps.app.config.lanes.find((l) => l.lane === lane)?.enabled ?? true) lanes.push(lane);
    }
    return lanes;
  }

  laneMap(): LaneMap {
    return this.timing.laneMap();
  }

  mappingText(): string {
    return laneMappingText(this.laneMap());
  }

  // The link as the recorder and the indicators read it.
  linkState(): LinkStatus {
    return this.hostClient?.snapshot().status ?? 'idle';
  }

  recordingEventText(): string {
    const s = this.hostClient?.snapshot();
    return s && isLinked(s) ? s.config.eventText.trim() : '';
  }

  hostSnapshot(): HostLinkSnapshot {
    if (this.hostClient) return this.hostClient.snapshot();
    const s = this.deps.settings.read();
    return idleHostSnapshot(s.cap, s.timingCapable);
  }

  // Passes ------------------------------------------------------------------------

  noteRejects(rejects: readonly OrderReject[]): void {
    for (const r of rejects) {
      this.judgeRun?.noteReject(r);
      if (this.passSeen.has(r.lane)) continue;
      this.refusedBeforeStart.set(r.lane, (this.refusedBeforeStart.get(r.lane) ?? 0) + 1);
      this.judgeRun?.noteRefusedBeforeStart(r.lane, this.epochs[r.lane] ?? 0);
    }
  }

  routeGatePasses(events: readonly GateEvent[]): void {
    if (events.length === 0) return;
    this.timing.raceTestActive = this.deps.app.isRaceTest;
    const gates = this.deps.app.judgingGates;
    for (const e of events) {
      this.judgeRun?.noteHit(e);
      this.passSeen.add(e.lane);
      const outcome = this.timing.routeGatePass(
        { lane: e.lane, gateId: e.gateId, gateKind: e.gateKind, at: e.at, confidence: e.confidence, clock: e.clock },
        gates,
      );
      if (!outcome || !this.judgeRun) continue;
      const added = this.judgeRun.noteLaps(e.lane, outcome.snapshot.laps, this.epochs[e.lane] ?? 0);
      for (const lap of added) {
        if (lap.suspect.length > 0) this.deps.notify(suspectLapNotice(lap), 'warn');
      }
    }
    // Every pass is on disk as it comes, so a run cut short keeps them.
    this.flushJudgeLog();
  }

  sendTimingUpdate(): void {
    this.timing.raceTestActive = this.deps.app.isRaceTest;
    this.timing.sendTimingUpdate();
  }

  // Local timing --------------------------------------------------------------------

  private timingReset(lanes: readonly number[] = [1, 2, 3, 4]): void {
    for (const lane of lanes) {
      this.epochs[lane] = (this.epochs[lane] ?? 0) + 1;
      this.passSeen.delete(lane);
      this.refusedBeforeStart.delete(lane);
    }
  }

  resetAll(): void {
    this.laneTiming.resetAll();
    this.timingReset();
  }

  forceNextMessage(): void {
    this.timing.forceTimingSend();
  }

  sendNow(): void {
    this.forceNextMessage();
    this.sendTimingUpdate();
  }

  setLocalLapCount(n: number): number {
    this.laneTiming.setLocalLapCount(n);
    const settings = this.deps.settings.read();
    this.deps.settings.write({ ...settings, localLapCount: this.laneTiming.localLaps });
    return this.laneTiming.localLaps;
  }

  private setCaliber(caliber: { mode: string; lapCount: number } | null): void {
    const before = JSON.stringify(this.laneTiming.hostCaliber);
    this.laneTiming.setHostCaliber(caliber);
    if (JSON.stringify(this.laneTiming.hostCaliber) !== before) this.timingReset();
  }

  applyHostCaliber(): void {
    const config = this.hostClient?.snapshot().config;
    if (config) this.setCaliber({ mode: config.mode, lapCount: config.lapCount });
    this.forceNextMessage();
  }

  handleHostCommand(command: HostCommand): void {
    const now = this.deps.now();
    const map = this.laneMap();
    const localOf = (host: number): number => toLocalLane(map, host) ?? host;
    switch (command.action) {
      case 'reset-all':
        this.resetAll();
        this.deps.notify(HOST_RESET_ALL, 'warn');
        break;
      case 'reset':
        if (command.lane !== null && inLanes(localOf(command.lane))) {
          this.laneTiming.resetLane(localOf(command.lane));
          this.timingReset([localOf(command.lane)]);
        }
        break;
      case 'abort':
        if (command.lane !== null && inLanes(localOf(command.lane))) {
          const local = localOf(command.lane);
          if (this.laneTiming.abortLane(local, now) && this.hostClient && !this.deps.app.isRaceTest) {
            this.timing.sendLapBoundary(this.hostClient, command.lane, 'aborted', this.laneTiming.snapshot(local, now));
          }
        }
        break;
      case 'undo':
        // A lap taken back shortens the lane's lap list; the judge log sees that itself.
        this.laneTiming.undo();
        break;
      case 'config':
        if (command.mode !== null || command.lapCount !== null) {
          this.setCaliber({ mode: command.mode ?? this.laneTiming.mode, lapCount: command.lapCount ?? this.laneTiming.lapCount });
        } else {
          this.applyHostCaliber();
        }
        break;
      default:
        break;
    }
    this.sendNow();
  }

  // The lane timing display ---------------------------------------------------------------

  laneViews(now: number): LaneTimingView[] {
    const client = this.hostClient;
    const states = client?.hostLaneStates() ?? null;
    const map = this.laneMap();
    return this.judgedLocalLanes().map((local) => {
      const host = toHostLane(map, local);
      const hostState = host !== null && client?.timingOf(host) === 'host' ? states?.lanes.find((l) => l.lane === host) : undefined;
      const note = this.refusedBeforeStart.has(local) ? { note: START_UNSEEN_LABEL } : {};
      if (!hostState || !states) return { ...laneTimingView(local, this.laneTiming.snapshot(local, now)), ...note };
      const status = laneStatus(hostState.status);
      // The host's state runs on the page clock, whatever the passes' clock.
      const since = status === 'running' ? Math.max(0, this.deps.now() - states.receivedAt) : 0;
      const best = hostState.bestLapMs;
      return {
        lane: local,
        status,
        laps: Array.isArray(hostState.laps) ? hostState.laps.map((v) => finiteOr(v, 0)) : [],
        currentLapMs: finiteOr(hostState.currentLapMs, 0) + since,
        totalMs: finiteOr(hostState.totalMs, 0) + since,
        bestLapMs: typeof best === 'number' && Number.isFinite(best) ? best : null,
        lapCount: finiteOr(hostState.targetLapCount, this.laneTiming.lapCount),
        ...note,
      };
    });
  }

  updateOverlay(rect: PictureRect): void {
    const overlay = this.deps.overlay;
    const app = this.deps.app;
    if (!overlay || rect.w < 8 || rect.h < 8 || app.frameW <= 0 || app.frameH <= 0) return;
    const sx = rect.w / app.frameW;
    const sy = rect.h / app.frameH;
    const rects: LaneRect[] = app.laneViewports.map(({ lane, viewport: v }) => ({
      lane, x: rect.x + v.x * sx, y: rect.y + v.y * sy, w: v.w * sx, h: v.h * sy,
    }));
    overlay.update(rects, this.laneViews(this.timingNow()));
  }

  // Lap timing runs on the clock of the passes: a stepped file's media time.
  private timingNow(): number {
    return this.deps.app.mediaClockMs ?? this.deps.now();
  }

  // The judge log of a run -------------------------------------------------------------

  get judgeRunId(): string | null {
    return this.judgeRun?.id ?? null;
  }

  onListeningChange(on: boolean): void {
    if (on) this.startJudgeRun();
    else this.finishJudgeRun();
  }

  startJudgeRun(): void {
    if (this.judgeRun) return;
    this.passSeen.clear();
    this.refusedBeforeStart.clear();
    const app = this.deps.app;
    const track = app.judgingTrack;
    const start = this.deps.today();
    const meta = judgeRunMeta({
      at: start,
      track: track.name,
      source: runSourceText(app.sourceLabel, app.sourceKind),
      mode: this.laneTiming.mode,
      lapCount: this.laneTiming.lapCount,
      gateOrder: track.gateOrder,
      gates: app.judgingGates,
      sim: track.sim,
      test: app.isRaceTest,
    });
    // A stepped file's times are media times: the log counts from the file's start.
    this.judgeRun = new JudgeRunLog(meta, app.mediaClockMs === null ? this.deps.now() : 0, start);
    this.flushJudgeLog();
  }

  flushJudgeLog(): Promise<unknown> {
    return this.deps.logSink.write(this.judgeRun?.drainLines() ?? []);
  }

  finishJudgeRun(): Promise<unknown> {
    const run = this.judgeRun;
    this.judgeRun = null;
    if (!run) return this.deps.logSink.write([]);
    const ended = this.deps.app.endedRunStats;
    for (const peak of ended.missPeaks) run.noteMissPeak(peak);
    const written = this.deps.logSink.write(run.finish(this.deps.today(), ended.frameStats));
    if (run.suspectCount > 0) this.deps.notify(runSuspectNotice(run.suspectCount), 'warn');
    return written;
  }

  // The link -----------------------------------------------------------------------------------

  private ensureClient(): RaceHostClient {
    this.hostClient ??= this.deps.newClient({
      onChange: (s) => this.onHostChange(s),
      onCommand: (c) => this.handleHostCommand(c),
      onAssigned: (assigned) => {
        if (assigned.length > 0) this.applyHostCaliber();
        else this.setCaliber(null);
        this.warnLocalOnly();
      },
      onConfig: () => this.applyHostCaliber(),
    });
    return this.hostClient;
  }

  private onHostChange(s: HostLinkSnapshot): void {
    this.deps.onHostChange?.(s);
    this.linkChanges.fire(s);
  }

  // A judged lane the host took no lane for is told once per assignment.
  private warnLocalOnly(): void {
    const warning = localOnlyWarning(this.laneMap());
    if (warning && warning !== this.lastLocalOnly) this.deps.notify(warning, 'warn');
    this.lastLocalOnly = warning;
  }

  connectToHost(target: HostTarget, settings: JudgeSettings): void {
    this.ensureClient().connect(target, settings);
    this.deps.notify(connectingTo(target.name || '比赛主机', target.address, target.port), 'info');
  }

  disconnect(): void {
    this.hostClient?.disconnect(true);
    this.setCaliber(null);
    this.lastLocalOnly = '';
    this.deps.notify(DISCONNECTED, 'warn');
  }

  resetLocalTiming(): void {
    this.resetAll();
    this.sendNow();
    this.deps.notify(LOCAL_RESET, 'warn');
  }
}

const inLanes = (lane: number): boolean => Number.isInteger(lane) && lane >= 1 && lane <= 4;
