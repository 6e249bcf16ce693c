// Gate passes and timing snapshots on their way to the fake race host, with
// the page clock driven by the test.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { LaneTimingBridge } from '../../../src/common/laneTiming.ts';
import { RaceTiming } from '../../../src/race/raceTiming.ts';
import { stopHosts, welcomed } from './linkRig.ts';

after(stopHosts);

const GATES = [
  { id: 's', kind: 'both', enabled: true },
  { id: 'm', kind: 'middle', enabled: true },
];

async function linked() {
  const r = await welcomed();
  r.host.send({ type: 'judge-assign', lanes: [{ lane: 3, timing: 'delegate' }, { lane: 4, timing: 'host' }] });
  await r.until('assign', (s) => s.status === 'assigned');
  const bridge = new LaneTimingBridge(() => r.clock.t, 2);
  const routing = new RaceTiming({ timing: bridge, now: () => r.clock.t, link: () => r.client, localLanes: () => [1, 2] });
  return { ...r, bridge, routing };
}

const pass = (lane: number, gateId: string, at: number) =>
  ({ lane, gateId, gateKind: gateId === 'm' ? 'middle' : 'both', at, confidence: 0.9 });

test('passes go to the host lane that times them, laps of delegated lanes as events', async () => {
  const { host, clock, routing, until } = await linked();
  // local 1 → host 3 (delegated), local 2 → host 4 (the host times it)
  assert.equal(routing.routeGatePass(pass(2, 'm', clock.t), GATES), null);
  assert.equal(routing.routeGatePass(pass(2, 's', clock.t), GATES), null);
  assert.equal(routing.routeGatePass(pass(1, 's', clock.t), GATES)?.kind, 'started');
  await until('acks', (s) => s.pending === 0);
  clock.advance(9000);
  assert.equal(routing.routeGatePass(pass(1, 's', clock.t), GATES)?.kind, 'lap');
  await host.waitForCount('judge-event', 2);
  await host.waitForCount('judge-gate', 1);
  const gate = host.of('judge-gate')[0]?.msg;
  assert.deepEqual([gate?.['lane'], gate?.['gateId'], gate?.['gateKind']], [4, 's', 'both']);
  const events = host.of('judge-event').map((r) => [r.msg['lane'], r.msg['kind'], r.msg['laps']]);
  assert.deepEqual(events, [[3, 'started', []], [3, 'lap', [9000]]]);
});

test('timing snapshots go out at most every 100 ms, at once when forced', async () => {
  const { host, clock, routing } = await linked();
  routing.routeGatePass(pass(1, 's', clock.t), GATES);
  const sent: boolean[] = [];
  for (const step of [0, 50, 49, 1, 30, 70]) {
    clock.advance(step);
    sent.push(routing.sendTimingUpdate());
  }
  routing.forceTimingSend();
  sent.push(routing.sendTimingUpdate());
  assert.deepEqual(sent, [true, false, false, true, false, true, true]);
  await host.waitForCount('judge-timing', 4);
  const lanes = host.of('judge-timing').map((r) => r.msg['lanes'] as Record<string, unknown>[]);
  assert.deepEqual(lanes.map((l) => l.map((e) => [e['lane'], e['seq'], e['status']])), [
    [[3, 1, 'running']], [[3, 2, 'running']], [[3, 3, 'running']], [[3, 4, 'running']],
  ]);
  assert.deepEqual(lanes.map((l) => l[0]?.['currentLapMs']), [0, 100, 200, 200]);
});

test('a race test sends nothing but still times locally; a stepped file\'s media times are timed locally, never sent', async () => {
  const { host, clock, routing, bridge } = await linked();
  routing.raceTestActive = true;
  assert.equal(routing.routeGatePass(pass(2, 's', clock.t), GATES)?.kind, 'started', 'the host lane is timed locally');
  assert.equal(routing.routeGatePass(pass(1, 's', clock.t), GATES)?.kind, 'started');
  assert.equal(routing.sendTimingUpdate(), false);
  routing.raceTestActive = false;
  clock.advance(5000);
  bridge.resetAll();
  // Lane 2's host lane is timed by the host: a media time means nothing there.
  for (const lane of [1, 2]) {
    assert.equal(routing.routeGatePass({ ...pass(lane, 's', 4000), clock: 'media' }, GATES)?.kind, 'started');
    assert.equal(routing.routeGatePass({ ...pass(lane, 's', 34000 + lane), clock: 'media' }, GATES)?.kind, 'lap');
    assert.deepEqual(bridge.snapshot(lane, 40000).laps, [30000 + lane]);
  }
  assert.equal(routing.sendTimingUpdate(), true);
  await host.waitForCount('judge-timing', 1);
  const types = host.received.map((r) => r.msg['type']).filter((t) => t !== 'sync' && t !== 'judge-hello');
  assert.deepEqual(types, ['judge-timing']);
});
