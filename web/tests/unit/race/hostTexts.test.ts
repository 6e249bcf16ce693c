// What the indicators and the dialog's status block say for each state of
// the race-host link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostRowAddress, hostStatusLines, idleHostSnapshot, judgeButtonView, judgeEventView, judgeStateView } from '../../../src/race/hostTexts.ts';
import type { HostLinkSnapshot, LinkStatus } from '../../../src/race/raceHostClient.ts';

const linked = (status: LinkStatus, over: Partial<HostLinkSnapshot> = {}): HostLinkSnapshot => ({
  ...idleHostSnapshot(), status, host: { name: '', address: '10.0.0.2', port: 8760 }, message: '消息', ...over,
});

test('the status bar badge and the top-bar button follow the link', () => {
  const rows: [HostLinkSnapshot | null, string, string, boolean][] = [
    [null, '未连接主机', '', false],
    [linked('connecting'), '判定器 · 正在连接…', 'wait', false],
    [linked('handshake'), '判定器 · 正在连接…', 'wait', false],
    [linked('pending'), '判定器已连接 · 等待主机授权', 'wait', true],
    [linked('assigned', { assigned: [{ lane: 2, timing: 'host' }, { lane: 4, timing: 'delegate' }] }), '判定器已连接 · 2、4 道', 'connected', true],
    [linked('offline'), '判定器 · 重连中…', 'wait', false],
    [linked('rejected'), '判定器 · 接入被拒绝', 'error', false],
  ];
  for (const [s, text, look, on] of rows) {
    assert.deepEqual([judgeStateView(s).text, judgeStateView(s).look, judgeButtonView(s).on], [text, look, on], s?.status ?? 'none');
  }
  assert.equal(judgeStateView(null).title, '未连接比赛主机：点击打开连接弹窗');
  assert.equal(judgeStateView(linked('offline')).title, '比赛主机（10.0.0.2:8760）· 消息（点击打开连接弹窗）');
  assert.equal(judgeButtonView(linked('pending')).title, '已连接 比赛主机：点击打开连接弹窗查看授权或断开');
});

test('the dialog\'s status lines', () => {
  assert.deepEqual(hostStatusLines(idleHostSnapshot(), ''), ['状态：未连接']);
  assert.deepEqual(hostStatusLines(linked('pending', { offsetMs: -12.345, pending: 2, lastAck: '已计入（gate）', lastError: '断过一次' }), ''), [
    '状态：消息', '主机：比赛主机（10.0.0.2:8760）', '时钟：偏移 -12.3 ms · 往返 未测', '待回执事件：2 条', '最近回执：已计入（gate）', '错误：断过一次',
  ]);
  const s = linked('assigned', {
    rttMs: 0.84, assigned: [{ lane: 1, timing: 'delegate' }], lastError: '旧错误',
    config: { ...idleHostSnapshot().config, mode: 'split-gate', lapCount: 4, eventText: ' 决赛 ', official: false },
  });
  assert.deepEqual(hostStatusLines(s, '通道映射：本地 2 号 → 主机 1 号'), [
    '状态：消息', '主机：比赛主机（10.0.0.2:8760）', '比赛：决赛', '已授权：1 号道 · 托管计时', '主机口径：起点与终点分开 · 4 圈',
    '通道映射：本地 2 号 → 主机 1 号', '时钟：偏移 0.0 ms · 往返 0.8 ms',
  ]);
  assert.equal(hostRowAddress({ address: '10.0.0.2', port: 8760, race: '' }), '10.0.0.2:8760');
  assert.equal(hostRowAddress({ address: '10.0.0.2', port: 8760, race: '春季赛' }), '10.0.0.2:8760 · 春季赛');
});

test('the event text shows while a link lives, trimmed, and not after it closed or was refused', () => {
  const config = { ...idleHostSnapshot().config, eventText: ' 决赛 ', official: true };
  const rows: [LinkStatus, string][] = [['assigned', '决赛'], ['pending', '决赛'], ['offline', '决赛'], ['idle', ''], ['rejected', '']];
  for (const [status, text] of rows) {
    assert.deepEqual(judgeEventView(linked(status, { config })), { text, official: text !== '' }, status);
  }
});
