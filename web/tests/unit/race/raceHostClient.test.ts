// The race-host link client against the loopback fake host: real sockets,
// with the client's clock and timers driven by the test.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_LINK_LIMITS, DROPPED_NOTE, handshakeTimeoutText, oversizeMessageText, silentHostText } from '../../../src/race/raceHostClient.ts';
import { SETTINGS, rig, stopHosts, welcomed } from './linkRig.ts';

after(stopHosts);

test('hello, welcome, lanes, rules and commands', async () => {
  const { host, client, commands, log, until } = await welcomed();
  const query = host.connections[0]?.query;
  assert.deepEqual([query?.get('judge'), query?.get('name'), query?.get('clientKey')], ['1', '判定器一号', 'test-client-key']);
  const hello = host.of('judge-hello')[0]?.msg;
  assert.deepEqual(hello?.['timing'], { independent: true, engine: 'lapforge/1', modes: ['same-gate', 'split-gate'] });
  assert.equal((hello?.['lanes'] as unknown[]).length, 4);
  assert.equal(client.snapshot().message, '已接入「测试主机」，等待主机授权赛道');
  await host.waitForCount('sync', 1);

  host.send({ type: 'judge-assign', lanes: [{ lane: 3, timing: 'delegate' }, { lane: 1, timing: 'host' }] });
  let s = await until('assign', (x) => x.status === 'assigned');
  assert.deepEqual(s.assigned, [{ lane: 1, timing: 'host' }, { lane: 3, timing: 'delegate' }]);
  assert.equal(s.message, '已接管 1 号道（触发过门）、3 号道（托管计时）');
  assert.equal(client.timingOf(3), 'delegate');

  host.send({ type: 'judge-config', mode: 'split-gate', lapCount: 5, minConfidence: 0.7, eventText: '<b>决赛</b>', official: 'yes' });
  host.sendRaw('not json at all');
  host.send({ type: 'judge-command', action: 'abort', lane: 3 });
  host.send({ type: 'judge-revoke', lanes: [1, 3], reason: '换人' });
  s = await until('revoke', (x) => x.status === 'pending');
  assert.equal(s.message, '主机收回 1、3 号道：换人');
  assert.deepEqual(s.config, { mode: 'split-gate', lapCount: 5, minConfidence: 0.7, laneNames: [], eventText: '<b>决赛</b>', official: false });
  assert.deepEqual(commands, [{ action: 'abort', lane: 3, mode: null, lapCount: null }]);
  assert.deepEqual(log, ['[连接] 收到无法解析的报文：not json at all']);

  client.disconnect();
  await host.waitForCount('bye', 1);
  assert.deepEqual([client.snapshot().status, client.snapshot().message, client.snapshot().clientId], ['idle', '未连接', 0]);
});

test('resends at 700 ms and one more interval before an event is dropped', async () => {
  const { host, clock, client, until } = await welcomed();
  host.ack = { kind: 'never' };
  assert.equal(client.submitGate({ lane: 2, atLocal: 5000, gateId: 'g1', gateKind: 'both', confidence: 0.9 }), 1);
  for (let n = 2; n <= 4; n++) {
    await host.waitForCount('judge-gate', n - 1);
    clock.advance(700);
  }
  await host.waitForCount('judge-gate', 4);
  clock.advance(699);
  assert.deepEqual([client.snapshot().pending, client.snapshot().lastAck], [1, '']);
  clock.advance(1);
  assert.deepEqual([client.snapshot().pending, client.snapshot().lastAck], [0, DROPPED_NOTE]);
  clock.advance(5000);
  assert.equal(host.of('judge-gate').length, 4);
  assert.deepEqual(host.of('judge-gate').map((r) => r.msg['seq']), [1, 1, 1, 1]);

  // An ack that answers the last copy still counts.
  host.ack = { kind: 'afterSend', n: 4 };
  const seq = client.sendBoundary({
    lane: 2, kind: 'lap', status: 'running', laps: [9000], currentLapMs: 0, totalMs: 9000, bestLapMs: 9000, lapCount: 3, mode: 'same-gate',
  });
  for (let n = 1; n <= 3; n++) {
    await host.waitForCount('judge-event', n);
    clock.advance(700);
  }
  await until('ack of the fourth copy', (s) => s.pending === 0);
  clock.advance(700);
  assert.deepEqual([seq, client.snapshot().lastAck, host.of('judge-event').length], [2, '已计入（event）', 4]);

  host.ack = { kind: 'afterSend', n: 2 };
  client.submitGate({ lane: 1, atLocal: 1, gateId: 'g1', gateKind: 'both', confidence: 1 });
  await host.waitForCount('judge-gate', 5);
  clock.advance(700);
  await until('ack of the second copy', (s) => s.pending === 0);
  clock.advance(3000);
  assert.equal(host.of('judge-gate').length, 6);

  host.ack = { kind: 'refuse', message: '该道已完赛' };
  client.submitGate({ lane: 1, atLocal: 1, gateId: 'g1', gateKind: 'both', confidence: 1 });
  const s = await until('refusal', (x) => x.pending === 0 && x.lastAck.startsWith('主机未计入'));
  assert.equal(s.lastAck, '主机未计入：该道已完赛');
});

test('the offset comes from the sample with the shortest round trip; a broken answer is ignored', async () => {
  const OFFSET = 500;
  const { host, clock, client, until } = await welcomed({ manualSync: true, offsetMs: OFFSET });
  // [round trip, outbound share] → offset = OFFSET + outbound − rtt / 2
  const samples: [number, number][] = [[30, 25], [12, 6], [12, 10]];
  // Each question goes out 10 s after the one before, as the last answer came in.
  for (let i = 0; i < samples.length; i++) {
    if (i > 0) clock.advance(10000 - (samples[i - 1] as [number, number])[0]);
    await host.waitFor('sync question', () => host.syncRequests.length > i);
    const [rtt, out] = samples[i] as [number, number];
    const q = host.syncRequests[i];
    clock.advance(rtt);
    const t = (q?.t1 ?? 0) + OFFSET + out;
    q?.answer(t, t);
    await until(`sample ${i + 1}`, (s) => s.rttMs < 9999 && (i === 0 || s.rttMs === 12));
  }
  assert.deepEqual([client.snapshot().offsetMs, client.snapshot().rttMs], [OFFSET, 12]);

  clock.advance(10000 - 12);
  await host.waitFor('sync question', () => host.syncRequests.length > 3);
  host.syncRequests[3]?.answer('soon', null);
  host.send({ type: 'judge-config', eventText: 'after the broken answer' });
  await until('the marker', (s) => s.config.eventText === 'after the broken answer');
  assert.deepEqual([client.snapshot().offsetMs, client.snapshot().rttMs], [OFFSET, 12]);

  client.submitGate({ lane: 1, atLocal: 20000, gateId: 'g1', gateKind: 'start', confidence: 0.8 });
  await host.waitForCount('judge-gate', 1);
  assert.equal(host.of('judge-gate')[0]?.msg['at'], 20000 + OFFSET);
});

test('rejected leaves the link idle with the reason and no reconnect', async () => {
  const { host, clock, client, until } = await rig({ welcome: false, rejectMessage: '名额已满' });
  const s = await until('close after rejection', (x) => x.status === 'idle');
  assert.deepEqual([s.message, s.lastError], ['已断开', '名额已满']);
  clock.advance(60000);
  assert.deepEqual([clock.pendingTimers, host.connections.length], [0, 1]);
  assert.equal(client.submitGate({ lane: 1, atLocal: 0, gateId: 'g', gateKind: 'both', confidence: 1 }), null);
});

test('reconnects back off 1, 2, 4, 8, 8 s and start again at 1 s after a new connect', async () => {
  const { host, clock, client, until } = await rig({ refuse: true });
  const waits: number[] = [];
  for (let attempt = 1; attempt <= 5; attempt++) {
    await until(`drop ${attempt}`, (s) => s.status === 'offline' && clock.pendingTimers === 1);
    waits.push(clock.scheduled[clock.scheduled.length - 1] as number);
    clock.advance(waits[waits.length - 1] as number);
  }
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 8000]);
  await until('the sixth drop', (s) => s.status === 'offline' && clock.pendingTimers === 1);
  assert.equal(host.refusedUpgrades, 6);

  host.options.refuse = false;
  client.connect({ name: '测试主机', address: '127.0.0.1', port: host.port }, SETTINGS);
  await until('welcome', (s) => s.status === 'pending');
  assert.equal(clock.pendingTimers, 2, 'only the sync timer and the silence watch');
  host.dropAll();
  await until('unexpected close', (s) => s.status === 'offline');
  assert.equal(clock.scheduled[clock.scheduled.length - 1], 1000);
  clock.advance(1000);
  await until('back again', (s) => s.status === 'pending');
  assert.equal(host.connections.length, 2);
  client.disconnect();
});

test('a host that never completes the handshake is given up and retried on the 1, 2, 4, 8 s ladder', async () => {
  const limit = DEFAULT_LINK_LIMITS.handshakeMs;
  // Stalled: the WebSocket upgrade never finishes. Mute: the socket opens but hello gets no welcome.
  for (const [what, options, stage] of [['stalled', { stall: true }, 'connecting'], ['mute', { silent: true }, 'handshake']] as const) {
    const { host, clock, client, until } = await rig(options);
    const waits: number[] = [];
    for (let attempt = 1; attempt <= 4; attempt++) {
      await host.waitFor(`${what} attempt ${attempt}`, () => host.stalledUpgrades + host.of('judge-hello').length >= attempt);
      await until(`${what} ${stage} ${attempt}`, (s) => s.status === stage);
      if (what === 'mute') {
        // Messages other than welcome do not extend the handshake.
        clock.advance(limit / 2);
        host.send({ type: 'state', data: { lanes: [] } });
        await until('the chatter', (s) => s.lastStateAt === clock.t);
        clock.advance(limit / 2 - 1);
      } else clock.advance(limit - 1);
      assert.equal(client.snapshot().status, stage, `${what}: not yet given up`);
      clock.advance(1);
      const s = await until(`${what} timeout ${attempt}`, (x) => x.status === 'offline');
      assert.deepEqual([s.message, s.lastError], [handshakeTimeoutText(limit), handshakeTimeoutText(limit)]);
      assert.equal(clock.pendingTimers, 1, 'only the reconnect wait');
      waits.push(clock.scheduled[clock.scheduled.length - 1] as number);
      clock.advance(waits[waits.length - 1] as number);
    }
    assert.deepEqual(waits, [1000, 2000, 4000, 8000], what);
    client.disconnect();
  }
});

test('a host gone silent after assigning lanes is dropped; the judge reconnects when it speaks again', async () => {
  const silenceMs = 3000;
  const { host, clock, client, log, until } = await welcomed({}, { silenceMs });
  host.send({ type: 'judge-assign', lanes: [{ lane: 1, timing: 'host' }] });
  await until('assign', (s) => s.status === 'assigned');
  // Any message keeps the link: the watch counts from the last one heard.
  clock.advance(silenceMs - 1);
  host.send({ type: 'judge-config', eventText: 'still here' });
  await until('the marker', (s) => s.config.eventText === 'still here');
  clock.advance(silenceMs - 1);
  assert.equal(client.snapshot().status, 'assigned');

  host.options.silent = true;
  clock.advance(1);
  const s = await until('silence', (x) => x.status === 'offline');
  assert.equal(s.message, silentHostText(silenceMs));
  assert.ok(log.includes(`[连接] ${silentHostText(silenceMs)}`));
  assert.deepEqual(s.assigned, [{ lane: 1, timing: 'host' }], 'the lanes are kept until the host sends new ones');
  assert.equal(clock.scheduled[clock.scheduled.length - 1], 1000);

  host.options.silent = false;
  clock.advance(1000);
  await until('back again', (x) => x.status === 'pending');
  assert.equal(host.connections.length, 2);
  client.disconnect();
});

test('clock answers with a negative or overlong round trip are refused', async () => {
  const OFFSET = 500;
  const maxRttMs = DEFAULT_LINK_LIMITS.maxRttMs;
  const { host, clock, client, log, until } = await welcomed({ manualSync: true, offsetMs: OFFSET }, { silenceMs: 60000 });
  const marker = async (label: string): Promise<void> => {
    host.send({ type: 'judge-config', eventText: label });
    await until(label, (s) => s.config.eventText === label);
  };
  await host.waitFor('sync question', () => host.syncRequests.length > 0);
  clock.advance(20);
  host.syncRequests[0]?.answer(host.hostNow() - 10, host.hostNow() - 10);
  await marker('good');
  assert.deepEqual([client.snapshot().offsetMs, client.snapshot().rttMs], [OFFSET, 20]);

  // An answer whose t1 lies 10 s in the future: round trip −10 s.
  host.send({ type: 'sync', t1: clock.t + 10000, t2: host.hostNow(), t3: host.hostNow() });
  await marker('from the future');
  clock.advance(10000 - 20);
  await host.waitFor('sync question', () => host.syncRequests.length > 1);
  clock.advance(maxRttMs + 1);
  host.syncRequests[1]?.answer(host.hostNow(), host.hostNow());
  await marker('late');
  assert.deepEqual([client.snapshot().offsetMs, client.snapshot().rttMs], [OFFSET, 20]);
  assert.deepEqual(log.filter((l) => l.startsWith('[连接] 丢弃对时样本')), [
    `[连接] 丢弃对时样本：往返 -10000.0 ms 不在 0~${maxRttMs} ms 之内`,
    `[连接] 丢弃对时样本：往返 ${maxRttMs + 1}.0 ms 不在 0~${maxRttMs} ms 之内`,
  ]);
});

test('a message above the size limit closes the link with the reason, and is not kept', async () => {
  const maxMessageChars = 64 * 1024;
  const { host, client, until } = await welcomed({}, { maxMessageChars });
  const eventText = 'x'.repeat(maxMessageChars);
  host.send({ type: 'judge-config', eventText });
  const s = await until('the oversize close', (x) => x.status === 'offline');
  const size = JSON.stringify({ type: 'judge-config', eventText }).length;
  assert.deepEqual([s.message, s.lastError], [oversizeMessageText(size, maxMessageChars), oversizeMessageText(size, maxMessageChars)]);
  assert.equal(s.config.eventText, '');
  await host.waitFor('the close at the host', () => host.connections[0]?.socket.readyState === host.connections[0]?.socket.CLOSED);
  client.disconnect();
});

test('state: malformed lanes are skipped and the target lap count is held to 1..30 with one log line', async () => {
  const { host, client, log, until } = await welcomed();
  const lane = (n: number, target: unknown) => ({ lane: n, status: 'running', laps: [], currentLapMs: 0, totalMs: 0, bestLapMs: null, targetLapCount: target });
  for (let i = 0; i < 2; i++) {
    host.send({ type: 'state', data: { lanes: [null, 7, lane(1, 2000000), { status: 'running' }, lane(2, 0), lane(3, 5), [1]] } });
  }
  host.send({ type: 'judge-config', lapCount: 200000, eventText: 'marker' });
  await until('the marker', (s) => s.config.eventText === 'marker');
  assert.deepEqual(client.hostLaneStates()?.lanes.map((l) => [l.lane, l.targetLapCount]), [[1, 30], [2, 1], [3, 5]]);
  assert.equal(client.snapshot().config.lapCount, 30);
  assert.deepEqual(log, [
    '[连接] 主机 state 的目标圈数 2000000 超出 1~30，按 30 圈处理',
    '[连接] 主机 state 的目标圈数 0 超出 1~30，按 1 圈处理',
    '[连接] 主机 judge-config 的目标圈数 200000 超出 1~30，按 30 圈处理',
  ]);
});
