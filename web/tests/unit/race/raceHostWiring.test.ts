// The page's race-host wiring over the loopback fake host, with the page
// clock driven by the test: the host's commands on the local timing, what a
// race test and a stepped file send, and the judge log of a run.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultAppConfig, snapshotTrack } from '../../../src/common/deviceConfig.ts';
import { FrameTimingStats } from '../../../src/common/frameTiming.ts';
import { newGate } from '../../../src/common/track.ts';
import { laneViewports } from '../../../src/common/viewports.ts';
import { JudgeLogSink } from '../../../src/bridge/judgeLogs.ts';
import type { GateEvent } from '../../../src/results/gateEvents.ts';
import { RaceHostClient } from '../../../src/race/raceHostClient.ts';
import { completeJudgeSettings } from '../../../src/race/judgeSettings.ts';
import type { JudgeSettings } from '../../../src/race/judgeSettings.ts';
import { RaceHostWiring } from '../../../src/race/raceHostWiring.ts';
import type { JudgingView } from '../../../src/race/raceHostWiring.ts';
import { FakeRaceHost } from '../../fakes/raceHost.ts';
import { ManualClock } from './linkRig.ts';

const hosts: FakeRaceHost[] = [];
after(async () => {
  for (const h of hosts.splice(0)) await h.stop();
});

const GATES = [newGate('s', '起点', 'both', true), newGate('m', '中门', 'middle', true)];

function judging(laneCount: 1 | 4): JudgingView & { isRaceTest: boolean } {
  const config = { ...defaultAppConfig(), laneCount, gates: GATES, trackName: '测试道' };
  return {
    config, laneCount, judgingGates: GATES, judgingTrack: snapshotTrack(config, null), isListening: true, isRaceTest: false,
    sourceLabel: '', sourceKind: 'camera', laneViewports: laneViewports(640, 360), frameW: 640, frameH: 360,
    endedRunStats: { missPeaks: [], frameStats: new FrameTimingStats().snapshot() }, mediaClockMs: null,
  };
}

function pass(lane: number, gateId: string, at: number, clock: 'page' | 'media' = 'page'): GateEvent {
  return {
    seq: 0, lane, gateId, gateLabel: gateId === 's' ? '起点' : '中门', gateKind: gateId === 's' ? 'both' : 'middle', at,
    detectedAt: at, confidence: 0.9, r2: 0.2, samples: 3, via: 'instant', width: 0.9,
    scores: { before: 0.1, cross: 0.9, after: 0.1 }, source: 'camera', clock,
  };
}

async function linked(lanes: { lane: number; timing: string }[], laneCount: 1 | 4 = 4) {
  const clock = new ManualClock();
  const host = await FakeRaceHost.start({ clock: () => clock.t });
  hosts.push(host);
  const app = judging(laneCount);
  const notices: string[] = [];
  const written: { file: string; text: string }[] = [];
  let stored: JudgeSettings = completeJudgeSettings(null, () => 'unit-test-key');
  const wiring = new RaceHostWiring({
    app,
    now: () => clock.t,
    today: () => new Date(Date.UTC(2026, 4, 9, 10, 0, 0)),
    notify: (text, level) => notices.push(`${level}|${text}`),
    overlay: null,
    logSink: new JudgeLogSink(async (file, text) => written.push({ file, text }), () => new Date(Date.UTC(2026, 4, 9, 10))),
    settings: { read: () => ({ ...stored }), write: (s) => { stored = s; } },
    newClient: (handlers) => new RaceHostClient(handlers, clock.deps([])),
    onHostChange: () => {},
  });
  wiring.connectToHost({ name: '测试主机', address: '127.0.0.1', port: host.port }, stored);
  const until = async (what: string, ok: () => boolean): Promise<void> => {
    const deadline = Date.now() + 5000;
    while (!ok()) {
      if (Date.now() > deadline) throw new Error(`no ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  await host.waitForCount('judge-hello', 1);
  host.send({ type: 'judge-assign', lanes });
  await until('assignment', () => wiring.hostSnapshot().status === 'assigned');
  return { clock, host, app, wiring, notices, written, until };
}

test('host commands act on the mapped local lane and send the timing at once', async () => {
  const { clock, host, wiring, notices, until } = await linked([{ lane: 5, timing: 'delegate' }, { lane: 6, timing: 'delegate' }, { lane: 7, timing: 'delegate' }, { lane: 8, timing: 'delegate' }]);
  assert.deepEqual([1, 2, 3, 4].map((l) => wiring.laneMap().pairs.find((p) => p.local === l)?.host), [5, 6, 7, 8]);
  wiring.routeGatePasses([pass(2, 's', clock.t)]);
  await host.waitForCount('judge-event', 1);
  clock.advance(30);
  const timingBefore = host.of('judge-timing').length;
  // Each command, then what the host has: lap events and timing messages.
  const steps: [Record<string, unknown>, number, string[]][] = [
    [{ action: 'abort', lane: 5 }, 1, []], // local 1 is idle: no lap event
    [{ action: 'abort', lane: 6 }, 2, ['aborted']],
    [{ action: 'abort', lane: 6 }, 2, []], // already aborted
    [{ action: 'spin' }, 2, []],
    [{ action: 'config', lapCount: 7 }, 2, []],
    [{ action: 'reset-all' }, 2, []],
  ];
  let timings = timingBefore;
  for (const [command, events, kinds] of steps) {
    const before = host.of('judge-event').length;
    host.send({ type: 'judge-command', ...command });
    timings += 1;
    await host.waitForCount('judge-timing', timings);
    await until('lap events', () => host.of('judge-event').length >= events);
    const added = host.of('judge-event').slice(before).map((r) => r.msg);
    assert.deepEqual(added.map((m) => m['kind']), kinds, JSON.stringify(command));
    for (const m of added) assert.equal(m['lane'], 6);
  }
  assert.equal(wiring.laneTiming.lapCount, 7);
  assert.equal(wiring.laneTiming.mode, 'same-gate');
  assert.ok(notices.includes('warn|主机要求复位：本机计时已清空'));
  const last = host.of('judge-timing').at(-1)?.msg['lanes'] as Record<string, unknown>[];
  assert.deepEqual(last.map((l) => [l['lane'], l['status'], l['lapCount']]), [[5, 'idle', 7], [6, 'idle', 7], [7, 'idle', 7], [8, 'idle', 7]]);
});

test('one judged lane reports to the one assigned host lane; a race test and a stepped file send nothing', async () => {
  const { clock, host, app, wiring, until } = await linked([{ lane: 3, timing: 'host' }], 1);
  const sent = () => host.of('judge-gate').length;
  wiring.routeGatePasses([pass(1, 'm', clock.t), pass(1, 's', clock.t + 1, 'media')]);
  app.isRaceTest = true;
  wiring.routeGatePasses([pass(1, 's', clock.t + 2)]);
  wiring.sendNow();
  app.isRaceTest = false;
  wiring.routeGatePasses([pass(1, 's', clock.t + 3)]);
  await host.waitForCount('judge-gate', 1);
  await until('acks', () => wiring.hostSnapshot().pending === 0);
  assert.equal(sent(), 1);
  assert.deepEqual([host.of('judge-gate')[0]?.msg['lane'], host.of('judge-gate')[0]?.msg['at']], [3, clock.t + 3]);
  assert.equal(host.of('judge-timing').length, 0);
  // The race test's pass still reached the local timer.
  assert.equal(wiring.laneTiming.snapshot(1).status, 'running');
});

test('the judge log of a run: laps start again after a reset, written in order into the day\'s file', async () => {
  const { clock, wiring, written } = await linked([{ lane: 1, timing: 'delegate' }]);
  wiring.startJudgeRun();
  const t0 = clock.t;
  wiring.routeGatePasses([pass(1, 's', t0), pass(1, 'm', t0 + 4000), pass(1, 's', t0 + 20000)]);
  wiring.handleHostCommand({ action: 'reset', lane: 1, mode: null, lapCount: null });
  wiring.routeGatePasses([pass(1, 's', t0 + 30000), pass(1, 's', t0 + 80000)]);
  await wiring.finishJudgeRun();
  const lines = written.flatMap((w) => w.text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l)));
  assert.deepEqual([...new Set(written.map((w) => w.file))], ['judge-20260509.log']);
  assert.ok(written.every((w) => w.text.endsWith('\n')));
  // Every pass is written as it comes, before the lap it closes.
  assert.deepEqual(lines.map((l) => [l.kind, l.lap ?? l.gateId ?? null, l.lapMs ?? l.ms ?? null]), [
    ['run-start', null, null], ['hit', 's', 0], ['hit', 'm', 4000], ['hit', 's', 20000], ['lap', 1, 20000],
    ['hit', 's', 30000], ['hit', 's', 80000], ['lap', 1, 50000], ['end', null, null]]);
  assert.equal(written.length, 4, 'one write per batch of passes');
  lines.splice(0, lines.length, ...lines.filter((l) => l.kind !== 'hit'));
  assert.deepEqual(lines[1].hits.map((h: { gateId: string }) => h.gateId), ['s', 'm', 's']);
  assert.equal(lines[3].laps, 2);
});

test('a lane whose passes the gate order refused before its start says so on its display and in its first lap', async () => {
  const { clock, wiring, written, notices } = await linked([{ lane: 1, timing: 'delegate' }, { lane: 2, timing: 'delegate' }]);
  wiring.startJudgeRun();
  const t0 = clock.t;
  const refuse = (lane: number, at: number) =>
    ({ lane, gateId: 'm', gateLabel: '中门', at, reason: '顺序不符：应该先过「起点」' });
  // Lane 1 missed its start: its middle gate was refused twice. Lane 2 was
  // refused only after its start was seen.
  wiring.noteRejects([refuse(1, t0 + 1000), refuse(1, t0 + 2000)]);
  wiring.routeGatePasses([pass(1, 's', t0 + 30000), pass(2, 's', t0 + 30000)]);
  wiring.noteRejects([refuse(2, t0 + 31000)]);
  const notes = wiring.laneViews(t0 + 31000).map((v) => [v.lane, v.note ?? '']);
  assert.deepEqual(notes.slice(0, 2), [[1, '未见起点'], [2, '']]);
  wiring.routeGatePasses([pass(1, 's', t0 + 60000), pass(2, 's', t0 + 60000)]);
  await wiring.finishJudgeRun();
  const lines = written.flatMap((w) => w.text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l)));
  const laps = lines.filter((l) => l.kind === 'lap').map((l) => [l.lane, l.suspect.filter((t: string) => t.startsWith('起点'))]);
  assert.deepEqual(laps, [[1, ['起点没判到：第一次过起点前已有 2 次过门被顺序拒绝，这一圈之前可能漏了一整圈']], [2, []]]);
  assert.ok(notices.some((n) => n.startsWith('warn|1 号道第 1 圈 30.00 秒：') && n.includes('起点没判到')), notices.join('\n'));
  // A fresh start of the lane's timer forgets it.
  wiring.resetAll();
  assert.equal(wiring.laneViews(t0 + 70000)[0]?.note, undefined);
});

test('judged lanes the host took no lane for are timed locally, with a warning; shared numbers keep their lane', async () => {
  const { clock, host, wiring, notices, until } = await linked([{ lane: 2, timing: 'host' }, { lane: 3, timing: 'host' }]);
  assert.ok(notices.includes('warn|本地 1、4 号道没有对应的主机赛道，只在本机计时'));
  wiring.routeGatePasses([1, 2, 3, 4].map((lane) => pass(lane, 's', clock.t + lane)));
  await host.waitForCount('judge-gate', 2);
  await until('acks', () => wiring.hostSnapshot().pending === 0);
  assert.deepEqual(host.of('judge-gate').map((r) => [r.msg['lane'], r.msg['at']]), [[2, clock.t + 2], [3, clock.t + 3]]);
  assert.deepEqual([1, 2, 3, 4].map((lane) => wiring.laneTiming.snapshot(lane).status), ['running', 'idle', 'idle', 'running']);
});

test('a host state with a broken lane and a huge target still drives the other lanes, at most 30 laps', async () => {
  const { clock, host, wiring, until } = await linked([{ lane: 1, timing: 'host' }, { lane: 2, timing: 'host' }, { lane: 3, timing: 'delegate' }, { lane: 4, timing: 'delegate' }]);
  const lane = (n: number, target: number) => ({ lane: n, status: 'running', laps: [4000], currentLapMs: 100, totalMs: 4100, bestLapMs: 4000, targetLapCount: target });
  host.send({ type: 'state', data: { lanes: [null, lane(1, 2000000), 'two', lane(2, 5)] } });
  await until('the state', () => wiring.hostClient?.hostLaneStates() !== null);
  const views = wiring.laneViews(clock.t);
  assert.deepEqual(views.map((v) => [v.lane, v.status, v.lapCount, v.totalMs]), [[1, 'running', 30, 4100], [2, 'running', 5, 4100], [3, 'idle', 3, 0], [4, 'idle', 3, 0]]);
});
