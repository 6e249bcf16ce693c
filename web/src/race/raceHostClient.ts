// The judge's one WebSocket link to a race host: hello and welcome, the lanes
// and rules the host hands out, clock alignment, gate passes and lap events
// sent with acknowledgement and resending, timing snapshots, and reconnecting
// after a drop. It knows nothing of judging or timing; the page's wiring
// feeds it and reacts to its handlers. Socket, clock and timers are handed
// in, so tests can drive the timers while the socket stays real.
import { readMode } from '../common/lapTimer.ts';
import type { TimingMode, TimingSnapshot } from '../common/lapTimer.ts';
import type { JudgeSettings } from './judgeSettings.ts';

export const JUDGE_HELLO_VERSION = '1.0.0';
export const TIMING_ENGINE_ID = 'lapforge/1';
export const MAX_RESENDS = 3;
export const RESEND_INTERVAL_MS = 700;
export const SYNC_INTERVAL_MS = 10000;
export const CLOCK_SAMPLES = 5;
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_MAX_MS = 8000;
export const DROPPED_NOTE = '主机未回执：事件已丢弃（可能网络中断）';
export const MIN_HOST_LAP_COUNT = 1;
export const MAX_HOST_LAP_COUNT = 30;

// How long the link waits on a host before giving it up. A healthy host
// answers every sync within a round trip, so a link that heard nothing for
// a sync interval and a half has lost its host.
export interface LinkLimits {
  handshakeMs: number; // socket opened, hello answered with welcome
  silenceMs: number; // no message of any kind after welcome
  maxRttMs: number; // clock samples with a longer (or negative) round trip are refused
  maxMessageChars: number; // a longer text frame closes the link
}

export const DEFAULT_LINK_LIMITS: LinkLimits = {
  handshakeMs: 5000,
  silenceMs: 15000,
  maxRttMs: 5000,
  maxMessageChars: 4 * 1024 * 1024,
};

export const handshakeTimeoutText = (ms: number): string => `连接超时：主机 ${ms / 1000} 秒内未完成握手，正在重连…`;
export const silentHostText = (ms: number): string => `主机 ${ms / 1000} 秒没有任何消息，连接已断开，正在重连…`;
export const oversizeMessageText = (chars: number, limit: number): string =>
  `主机报文过大（${(chars / 1048576).toFixed(1)} MiB，上限 ${limit / 1048576} MiB），连接已断开`;
const SOCKET_ERROR = '连接出错（主机未开启接入、IP 不通或被防火墙拦截）';
const OPEN = 1;

export type LinkStatus = 'idle' | 'connecting' | 'handshake' | 'pending' | 'assigned' | 'rejected' | 'offline';
export type LaneTimingWord = 'delegate' | 'host';

export interface HostTarget {
  name: string;
  address: string;
  port: number;
  race?: string;
}

export interface LaneAssignment {
  lane: number;
  timing: LaneTimingWord;
}

export interface HostLinkConfig {
  mode: TimingMode;
  lapCount: number;
  minConfidence: number;
  laneNames: string[];
  eventText: string;
  official: boolean;
}

export interface HostLaneState {
  lane: number;
  status: string;
  laps: number[];
  currentLapMs: number;
  totalMs: number;
  bestLapMs: number | null;
  targetLapCount: number;
}

export interface HostCommand {
  action: string;
  lane: number | null;
  mode: string | null;
  lapCount: number | null;
}

export interface HostLinkSnapshot {
  status: LinkStatus;
  host: HostTarget | null;
  clientId: number;
  message: string;
  cap: number;
  timingCapable: boolean;
  assigned: LaneAssignment[];
  config: HostLinkConfig;
  offsetMs: number;
  rttMs: number;
  pending: number;
  lastAck: string;
  lastError: string;
  lastStateAt: number;
}

export interface GateSubmission {
  lane: number;
  atLocal: number;
  gateId: string;
  gateKind: string;
  confidence: number;
}

export type LapEventFields = {
  lane: number;
  kind: 'started' | 'lap-start' | 'lap' | 'finished' | 'aborted';
} & Omit<TimingSnapshot, 'index'>;

export interface LaneTimingEntry extends Omit<LapEventFields, 'kind'> {
  seq: number;
  sentAt: number;
}

export interface SyncSample {
  offset: number;
  rtt: number;
}

// The part of a WebSocket the client uses: the browser's, or ws's in node.
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface RaceHostDeps {
  openSocket: (url: string) => SocketLike;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  log: (text: string) => void;
  limits?: Partial<LinkLimits>;
}

export interface RaceHostHandlers {
  onChange?: (snapshot: HostLinkSnapshot) => void;
  onAssigned?: (assigned: LaneAssignment[]) => void;
  onConfig?: (config: HostLinkConfig) => void;
  onCommand?: (command: HostCommand) => void;
}

export const defaultHostLinkConfig = (): HostLinkConfig => ({
  mode: 'same-gate', lapCount: 3, minConfidence: 0.6, laneNames: [], eventText: '', official: false,
});

export function pageDeps(): RaceHostDeps {
  return {
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    now: () => performance.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    log: (text) => console.warn(text),
  };
}

export const judgeLinkUrl = (target: HostTarget, name: string, clientKey: string): string =>
  `ws://${target.address}:${target.port}/ws?${new URLSearchParams({ judge: '1', name, clientKey }).toString()}`;

type Obj = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const numberOr = (v: unknown, fallback: number): number => (finite(v) ? v : fallback);
const laneNumber = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 1;
const MAX_LAP_NOTES = 8;
const clampHostLaps = (n: number): number =>
  Math.min(MAX_HOST_LAP_COUNT, Math.max(MIN_HOST_LAP_COUNT, Math.round(n)));

interface PendingSend {
  payload: Obj;
  tries: number;
  timer: unknown;
}

export class RaceHostClient {
  private readonly deps: RaceHostDeps;
  private readonly handlers: RaceHostHandlers;
  private readonly limits: LinkLimits;
  private socket: SocketLike | null = null;
  private target: HostTarget | null = null;
  private clientKey = '';
  private displayName = '';
  private cap = 4;
  private timingCapable = true;
  private status: LinkStatus = 'idle';
  private message = '';
  private clientId = 0;
  private assigned: LaneAssignment[] = [];
  private config: HostLinkConfig = defaultHostLinkConfig();
  private offsetMs = 0;
  private rttMs = 9999;
  private samples: SyncSample[] = [];
  private syncTimer: unknown = null;
  private reconnectTimer: unknown = null;
  // Handshake, then silence: one watch per socket, re-armed lazily.
  private watchTimer: unknown = null;
  private watchLimit = 0;
  private heardAt = 0;
  private readonly lapNotes = new Set<string>();
  private reconnectDelay = RECONNECT_FIRST_MS;
  private manualClose = false;
  private seq = 0;
  private readonly pending = new Map<number, PendingSend>();
  private lastAck = '';
  private lastError = '';
  private hostStates: { lanes: HostLaneState[]; receivedAt: number } | null = null;
  private lastStateAt = 0;

  constructor(handlers: RaceHostHandlers = {}, deps: RaceHostDeps = pageDeps()) {
    this.handlers = handlers;
    this.deps = deps;
    this.limits = { ...DEFAULT_LINK_LIMITS, ...deps.limits };
  }

  connect(target: HostTarget, settings: Pick<JudgeSettings, 'name' | 'cap' | 'timingCapable' | 'clientKey'>): void {
    this.dropSocket();
    this.stopTimers();
    this.target = { ...target };
    this.displayName = settings.name;
    this.clientKey = settings.clientKey;
    this.cap = Math.min(4, Math.max(1, Math.round(Number(settings.cap) || 4)));
    this.timingCapable = settings.timingCapable;
    this.manualClose = false;
    this.reconnectDelay = RECONNECT_FIRST_MS;
    this.lapNotes.clear();
    this.open();
  }

  disconnect(sendBye = true): void {
    this.manualClose = true;
    this.stopTimers();
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      if (sendBye && socket.readyState === OPEN) this.sendOn(socket, { type: 'bye' });
      try {
        socket.close();
      } catch {
        // already closing
      }
    }
    this.dropPending();
    if (this.status !== 'idle') {
      this.status = 'idle';
      this.message = '未连接';
      this.assigned = [];
      this.clientId = 0;
    }
    this.notify();
  }

  snapshot(): HostLinkSnapshot {
    return {
      status: this.status,
      host: this.target ? { ...this.target } : null,
      clientId: this.clientId,
      message: this.message,
      cap: this.cap,
      timingCapable: this.timingCapable,
      assigned: this.assigned.map((a) => ({ ...a })),
      config: { ...this.config, laneNames: [...this.config.laneNames] },
      offsetMs: this.offsetMs,
      rttMs: Number.isFinite(this.rttMs) ? this.rttMs : 9999,
      pending: this.pending.size,
      lastAck: this.lastAck,
      lastError: this.lastError,
      lastStateAt: this.lastStateAt,
    };
  }

  timingOf(hostLane: number): LaneTimingWord | null {
    return this.assigned.find((a) => a.lane === hostLane)?.timing ?? null;
  }

  hostLaneStates(): { lanes: HostLaneState[]; receivedAt: number } | null {
    return this.hostStates;
  }

  toHostTime(t: number): number {
    return t + this.offsetMs;
  }

  // Returns the sequence number, or null when nothing was sent.
  submitGate(gate: GateSubmission): number | null {
    return this.track({
      type: 'judge-gate',
      lane: gate.lane,
      at: this.toHostTime(gate.atLocal),
      gateId: gate.gateId,
      gateKind: gate.gateKind,
      confidence: gate.confidence,
    });
  }

  sendBoundary(event: LapEventFields): number | null {
    return this.track({ type: 'judge-event', ...event });
  }

  sendTiming(lanes: LaneTimingEntry[]): void {
    if (this.socket && this.socket.readyState === OPEN) this.sendOn(this.socket, { type: 'judge-timing', lanes });
  }

  private notify(): void {
    this.handlers.onChange?.(this.snapshot());
  }

  private open(): void {
    const target = this.target;
    if (!target) return;
    this.status = 'connecting';
    this.message = `正在连接 ${target.name}（${target.address}:${target.port}）…`;
    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(judgeLinkUrl(target, this.displayName, this.clientKey));
    } catch (error) {
      this.status = 'offline';
      this.lastError = error instanceof Error ? error.message : String(error);
      this.message = `连接失败：${this.lastError}`;
      this.notify();
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.onOpen(socket);
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.onMessage(event.data);
    };
    socket.onerror = () => {
      if (this.socket === socket) this.lastError = SOCKET_ERROR;
    };
    socket.onclose = () => {
      if (this.socket === socket) this.onClose();
    };
    this.heardAt = this.deps.now();
    this.watch(this.limits.handshakeMs);
    this.notify();
  }

  // The watch fires once the limit passed since the last message heard;
  // messages only note the time, so a busy host costs no timer churn.
  private watch(limitMs: number): void {
    if (this.watchTimer !== null) this.deps.clearTimer(this.watchTimer);
    this.watchLimit = limitMs;
    this.watchTimer = this.deps.setTimer(() => this.onWatch(), Math.max(0, this.heardAt + limitMs - this.deps.now()));
  }

  private onWatch(): void {
    this.watchTimer = null;
    if (!this.socket) return;
    const quietFor = this.deps.now() - this.heardAt;
    if (quietFor < this.watchLimit) {
      this.watch(this.watchLimit);
      return;
    }
    this.giveUp(this.handshaking() ? handshakeTimeoutText(this.limits.handshakeMs) : silentHostText(this.limits.silenceMs));
  }

  private handshaking(): boolean {
    return this.status === 'connecting' || this.status === 'handshake';
  }

  // Closes the link on the judge's side and goes offline with the reason;
  // the reconnect ladder follows as after any unexpected close.
  private giveUp(reason: string): void {
    this.deps.log(`[连接] ${reason}`);
    this.lastError = reason;
    this.dropSocket();
    this.onClose();
  }

  // Forgets the current socket without a bye; its late events are ignored.
  private dropSocket(): void {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = null;
    // Closing a socket still connecting reports an error; nobody listens for it.
    socket.onerror = () => {};
    try {
      socket.close();
    } catch {
      // already closing
    }
  }

  private onOpen(socket: SocketLike): void {
    this.status = 'handshake';
    this.message = '已连上主机，正在声明能力…';
    this.sendOn(socket, {
      type: 'judge-hello',
      version: JUDGE_HELLO_VERSION,
      cap: this.cap,
      timing: { independent: this.timingCapable, engine: TIMING_ENGINE_ID, modes: ['same-gate', 'split-gate'] },
      lanes: [1, 2, 3, 4].map((lane) => ({ lane, gates: [{ id: 'gate', kind: 'both' }] })),
      features: ['timestamp', 'confidence', 'retry', 'delegate'],
    });
    this.notify();
  }

  private onClose(): void {
    this.socket = null;
    this.stopTimers();
    this.dropPending();
    if (this.manualClose) {
      this.status = 'idle';
      this.message = '已断开';
    } else {
      this.status = 'offline';
      this.message = this.lastError || '连接已断开，正在重连…';
      this.scheduleReconnect();
    }
    this.notify();
  }

  private scheduleReconnect(): void {
    if (this.manualClose || this.reconnectTimer !== null) return;
    const delay = this.reconnectDelay;
    this.reconnectDelay = Math.min(RECONNECT_MAX_MS, delay * 2);
    this.reconnectTimer = this.deps.setTimer(() => {
      this.reconnectTimer = null;
      if (!this.manualClose) this.open();
    }, delay);
  }

  private stopTimers(): void {
    for (const name of ['syncTimer', 'reconnectTimer', 'watchTimer'] as const) {
      if (this[name] !== null) this.deps.clearTimer(this[name]);
      this[name] = null;
    }
  }

  private dropPending(): void {
    for (const entry of this.pending.values()) {
      if (entry.timer !== null) this.deps.clearTimer(entry.timer);
    }
    this.pending.clear();
  }

  private sendOn(socket: SocketLike, message: Obj): boolean {
    try {
      socket.send(JSON.stringify(message));
      return true;
    } catch (error) {
      this.lastError = error instanceof Error ? error.message : String(error);
      return false;
    }
  }

  private track(body: Obj): number | null {
    if (!this.socket || this.socket.readyState !== OPEN) return null;
    const seq = ++this.seq;
    const { type, ...fields } = body;
    this.pending.set(seq, { payload: { type, requestId: seq, seq, ...fields }, tries: 0, timer: null });
    this.notify();
    this.attempt(seq);
    return seq;
  }

  // Sends at 0, 700, 1400 and 2100 ms; the fourth send gets a full interval
  // for its answer before the message is given up.
  private attempt(seq: number): void {
    const entry = this.pending.get(seq);
    if (!entry) return;
    entry.timer = null;
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) {
      this.pending.delete(seq);
      this.notify();
      return;
    }
    if (entry.tries > MAX_RESENDS) {
      this.pending.delete(seq);
      this.lastAck = DROPPED_NOTE;
      this.notify();
      return;
    }
    this.sendOn(socket, entry.payload);
    entry.tries += 1;
    entry.timer = this.deps.setTimer(() => this.attempt(seq), RESEND_INTERVAL_MS);
  }

  private sync(): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return;
    this.sendOn(socket, { type: 'sync', t1: this.deps.now() });
    this.syncTimer = this.deps.setTimer(() => {
      this.syncTimer = null;
      this.sync();
    }, SYNC_INTERVAL_MS);
  }

  private onSyncAnswer(m: Obj): void {
    const { t1, t2, t3 } = m;
    // An answer without three clock readings says nothing about the offset.
    if (!finite(t1) || !finite(t2) || !finite(t3)) return;
    const now = this.deps.now();
    const rtt = now - t1;
    // A negative round trip (t1 not one of ours) or a very late answer would
    // win or skew the choice below and move every pass time sent.
    if (rtt < 0 || rtt > this.limits.maxRttMs) {
      this.deps.log(`[连接] 丢弃对时样本：往返 ${rtt.toFixed(1)} ms 不在 0~${this.limits.maxRttMs} ms 之内`);
      return;
    }
    this.samples.push({ offset: ((t2 - t1) + (t3 - now)) / 2, rtt });
    if (this.samples.length > CLOCK_SAMPLES) this.samples.shift();
    let best = this.samples[0] as SyncSample;
    for (const s of this.samples) if (s.rtt < best.rtt) best = s;
    this.offsetMs = best.offset;
    this.rttMs = best.rtt;
    this.notify();
  }

  private onMessage(data: unknown): void {
    if (typeof data !== 'string') return;
    // Before welcome the handshake limit counts from the open: chatter is no handshake.
    if (!this.handshaking()) this.heardAt = this.deps.now();
    if (data.length > this.limits.maxMessageChars) {
      this.giveUp(oversizeMessageText(data.length, this.limits.maxMessageChars));
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      this.deps.log(`[连接] 收到无法解析的报文：${data.slice(0, 200)}`);
      return;
    }
    if (!parsed || typeof parsed !== 'object') return;
    const m = parsed as Obj;
    switch (m['type']) {
      case 'welcome':
        return this.onWelcome(m);
      case 'rejected':
        return this.onRejected(m);
      case 'judge-assign':
        return this.onAssign(m);
      case 'judge-revoke':
        return this.onRevoke(m);
      case 'judge-config':
        return this.onConfig(m);
      case 'judge-command':
        this.handlers.onCommand?.({
          action: text(m['action']),
          lane: finite(m['lane']) ? m['lane'] : null,
          mode: typeof m['mode'] === 'string' ? m['mode'] : null,
          lapCount: finite(m['lapCount']) ? m['lapCount'] : null,
        });
        return;
      case 'sync':
        return this.onSyncAnswer(m);
      case 'judge-ack':
        return this.onAck(m);
      case 'state':
        return this.onState(m);
      default:
        return;
    }
  }

  private onWelcome(m: Obj): void {
    this.clientId = finite(m['clientId']) ? m['clientId'] : 0;
    this.status = 'pending';
    this.message = `已接入「${text(m['name'])}」，等待主机授权赛道`;
    this.notify();
    if (this.syncTimer !== null) this.deps.clearTimer(this.syncTimer);
    this.syncTimer = null;
    this.sync();
    this.heardAt = this.deps.now();
    this.watch(this.limits.silenceMs);
  }

  private onRejected(m: Obj): void {
    const reason = text(m['message']);
    this.status = 'rejected';
    this.message = `主机拒绝接入：${reason}`;
    this.lastError = reason;
    this.manualClose = true;
    this.stopTimers();
    this.notify();
    try {
      this.socket?.close();
    } catch {
      // already closing
    }
  }

  private laneStatusAfterChange(): void {
    this.status = this.assigned.length > 0 ? 'assigned' : 'pending';
  }

  private onAssign(m: Obj): void {
    const lanes = Array.isArray(m['lanes']) ? (m['lanes'] as unknown[]) : [];
    const assigned: LaneAssignment[] = [];
    for (const entry of lanes) {
      const e = entry as Obj | null;
      if (!e || !laneNumber(e['lane']) || (e['timing'] !== 'delegate' && e['timing'] !== 'host')) continue;
      if (!assigned.some((a) => a.lane === e['lane'])) assigned.push({ lane: e['lane'], timing: e['timing'] });
    }
    this.assigned = assigned.sort((a, b) => a.lane - b.lane);
    this.laneStatusAfterChange();
    this.message = assigned.length > 0
      ? `已接管 ${this.assigned.map((a) => `${a.lane} 号道（${a.timing === 'delegate' ? '托管计时' : '触发过门'}）`).join('、')}`
      : '主机收回了全部赛道';
    this.handlers.onAssigned?.(this.snapshot().assigned);
    this.notify();
  }

  private onRevoke(m: Obj): void {
    const lanes = (Array.isArray(m['lanes']) ? (m['lanes'] as unknown[]) : []).filter(finite);
    this.assigned = this.assigned.filter((a) => !lanes.includes(a.lane));
    this.laneStatusAfterChange();
    this.message = lanes.length > 0 ? `主机收回 ${lanes.join('、')} 号道：${text(m['reason'])}` : '主机收回了赛道';
    this.handlers.onAssigned?.(this.snapshot().assigned);
    this.notify();
  }

  private onConfig(m: Obj): void {
    const names = Array.isArray(m['laneNames']) ? (m['laneNames'] as unknown[]) : [];
    this.config = {
      mode: readMode(m['mode']),
      lapCount: this.hostLaps(numberOr(m['lapCount'], 3), 'judge-config'),
      minConfidence: numberOr(m['minConfidence'], 0.6),
      laneNames: names.map(text),
      eventText: text(m['eventText']),
      official: m['official'] === true,
    };
    this.handlers.onConfig?.(this.snapshot().config);
    this.notify();
  }

  private onAck(m: Obj): void {
    const key = m['seq'] ?? m['requestId'];
    const entry = typeof key === 'number' ? this.pending.get(key) : undefined;
    if (entry) {
      if (entry.timer !== null) this.deps.clearTimer(entry.timer);
      this.pending.delete(key as number);
    }
    if (m['ok'] === true) this.lastAck = `已计入（${m['applied'] === undefined ? 'ok' : text(m['applied'])}）`;
    else this.lastAck = `主机未计入：${text(m['message']) || text(m['code']) || '未知原因'}`;
    this.notify();
  }

  // The page times at most 30 laps; a larger target from the host would make
  // every frame draw and count that many.
  private hostLaps(n: number, from: string): number {
    const clamped = clampHostLaps(n);
    if (n < MIN_HOST_LAP_COUNT || n > MAX_HOST_LAP_COUNT) {
      const note = `[连接] 主机 ${from} 的目标圈数 ${n} 超出 ${MIN_HOST_LAP_COUNT}~${MAX_HOST_LAP_COUNT}，按 ${clamped} 圈处理`;
      // State arrives many times a second: each value is told once a connect,
      // and a host inventing new ones does not fill the log.
      if (!this.lapNotes.has(note) && this.lapNotes.size < MAX_LAP_NOTES) {
        this.lapNotes.add(note);
        this.deps.log(note);
      }
    }
    return clamped;
  }

  private onState(m: Obj): void {
    const data = m['data'] as Obj | null | undefined;
    const lanes = data && Array.isArray(data['lanes']) ? this.readLaneStates(data['lanes'] as unknown[]) : null;
    const now = this.deps.now();
    this.hostStates = lanes ? { lanes, receivedAt: now } : null;
    this.lastStateAt = now;
    this.notify();
  }

  // Lanes that are not objects with a lane number are skipped, so one broken
  // entry does not stop the others being shown.
  private readLaneStates(entries: readonly unknown[]): HostLaneState[] {
    const lanes: HostLaneState[] = [];
    for (const entry of entries) {
      if (!entry || typeof entry !== 'object' || Array.isArray(entry)) continue;
      const e = entry as Obj;
      if (!laneNumber(e['lane'])) continue;
      const target = e['targetLapCount'];
      const lane = e as unknown as HostLaneState;
      lanes.push(finite(target) ? { ...lane, targetLapCount: this.hostLaps(target, 'state') } : lane);
    }
    return lanes;
  }
}
