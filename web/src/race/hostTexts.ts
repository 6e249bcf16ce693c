// What the page shows of the race-host link: the top-bar button, the status
// bar badge, the dialog's status lines and the scan results. Host names,
// messages and event texts are only ever put into the page as text.
import type { DiscoveredHost } from '../bridge/network.ts';
import { defaultHostLinkConfig } from './raceHostClient.ts';
import type { HostLinkSnapshot } from './raceHostClient.ts';

export const HOST_FALLBACK_NAME = '比赛主机';
export const BROWSER_SCAN = '浏览器模式不能做 UDP 发现，请用桌面版打开';
export const SCANNING = '扫描中…';
export const NO_HOSTS = '没有发现主机：确认主机已勾选「互联 → 判定器 → 允许判定器接入」（勾选会自动开启比赛广播），并确认两台电脑在同一局域网、防火墙放行 UDP 8755~8764';
export const scanFailed = (error: string): string => `扫描失败：${error}`;
export const hostsFound = (n: number): string => `发现 ${n} 台主机`;
export const connectingTo = (name: string, address: string, port: number): string => `正在连接 ${name}（${address}:${port}）…`;
export const HOST_RESET_ALL = '主机要求复位：本机计时已清空';
export const DISCONNECTED = '已断开比赛主机';
export const LOCAL_RESET = '本机计时已复位';

export const isLinked = (s: Pick<HostLinkSnapshot, 'status'>): boolean => s.status === 'assigned' || s.status === 'pending';

// What the dialog shows before the first connect.
export function idleHostSnapshot(cap = 4, timingCapable = true): HostLinkSnapshot {
  return {
    status: 'idle', host: null, clientId: 0, message: '', cap, timingCapable, assigned: [], config: defaultHostLinkConfig(),
    offsetMs: 0, rttMs: 9999, pending: 0, lastAck: '', lastError: '', lastStateAt: 0,
  };
}

export interface ButtonView {
  on: boolean;
  text: string;
  title: string;
}

export function judgeButtonView(s: HostLinkSnapshot | null): ButtonView {
  if (s && isLinked(s)) {
    return { on: true, text: '已连接', title: `已连接 ${s.host?.name || HOST_FALLBACK_NAME}：点击打开连接弹窗查看授权或断开` };
  }
  return { on: false, text: '连接主机', title: '连接局域网内的比赛主机（Lapforge）' };
}

export type BadgeLook = 'connected' | 'wait' | 'error' | '';

export interface BadgeView {
  text: string;
  look: BadgeLook;
  title: string;
}

export function judgeStateView(s: HostLinkSnapshot | null): BadgeView {
  const status = s?.status ?? 'idle';
  let text = '未连接主机';
  let look: BadgeLook = '';
  if (status === 'assigned') {
    text = `判定器已连接 · ${s?.assigned.map((a) => a.lane).join('、') ?? ''} 道`;
    look = 'connected';
  } else if (status === 'pending') {
    text = '判定器已连接 · 等待主机授权';
    look = 'wait';
  } else if (status === 'connecting' || status === 'handshake') {
    text = '判定器 · 正在连接…';
    look = 'wait';
  } else if (status === 'offline') {
    text = '判定器 · 重连中…';
    look = 'wait';
  } else if (status === 'rejected') {
    text = '判定器 · 接入被拒绝';
    look = 'error';
  }
  const host = s?.host;
  const title = host
    ? `${host.name || HOST_FALLBACK_NAME}（${host.address}:${host.port}）· ${s?.message ?? ''}（点击打开连接弹窗）`
    : '未连接比赛主机：点击打开连接弹窗';
  return { text, look, title };
}

export interface EventView {
  text: string;
  official: boolean;
}

// A link that was closed or refused keeps the host's last config; its event is not shown.
export function judgeEventView(s: HostLinkSnapshot | null): EventView {
  const live = s !== null && s.status !== 'idle' && s.status !== 'rejected';
  return { text: live ? s.config.eventText.trim() : '', official: live && s.config.official };
}

// The dialog's status block, one line each.
export function hostStatusLines(s: HostLinkSnapshot, mappingText: string): string[] {
  const lines = [`状态：${s.message || '未连接'}`];
  if (s.host) lines.push(`主机：${s.host.name || HOST_FALLBACK_NAME}（${s.host.address}:${s.host.port}）`);
  const event = s.config.eventText.trim();
  if (event) lines.push(`比赛：${event}${s.config.official ? '（正式比赛）' : ''}`);
  if (s.assigned.length > 0) {
    lines.push(`已授权：${s.assigned.map((a) => `${a.lane} 号道 · ${a.timing === 'delegate' ? '托管计时' : '触发过门'}`).join('；')}`);
    lines.push(`主机口径：${s.config.mode === 'split-gate' ? '起点与终点分开' : '起点即终点'} · ${s.config.lapCount} 圈`);
    if (mappingText) lines.push(mappingText);
  }
  if (isLinked(s)) {
    const rtt = s.rttMs >= 9999 ? '未测' : `${s.rttMs.toFixed(1)} ms`;
    lines.push(`时钟：偏移 ${s.offsetMs.toFixed(1)} ms · 往返 ${rtt}`);
  }
  if (s.pending > 0) lines.push(`待回执事件：${s.pending} 条`);
  if (s.lastAck) lines.push(`最近回执：${s.lastAck}`);
  if (s.lastError && s.status !== 'assigned') lines.push(`错误：${s.lastError}`);
  return lines;
}

export const hostRowAddress = (h: Pick<DiscoveredHost, 'address' | 'port' | 'race'>): string =>
  `${h.address}:${h.port}${h.race.trim() ? ` · ${h.race}` : ''}`;
