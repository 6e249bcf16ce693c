// The link client on a loopback fake race host: real sockets, with the
// client's clock and timers driven by the test.
import { RaceHostClient } from '../../../src/race/raceHostClient.ts';
import type { HostLinkSnapshot, HostCommand, LinkLimits, RaceHostDeps, SocketLike } from '../../../src/race/raceHostClient.ts';
import { FakeRaceHost } from '../../fakes/raceHost.ts';
import type { FakeRaceHostOptions } from '../../fakes/raceHost.ts';
import { ws } from '../../fakes/wsPackage.ts';

// Timers that run only when the test moves the clock on.
export class ManualClock {
  t = 10000;
  scheduled: number[] = [];
  private timers: { id: number; due: number; run: () => void }[] = [];
  private nextId = 1;

  deps(log: string[], limits: Partial<LinkLimits> = {}): RaceHostDeps {
    return {
      limits,
      openSocket: (url) => new ws.WebSocket(url) as unknown as SocketLike,
      now: () => this.t,
      setTimer: (run, ms) => {
        this.scheduled.push(ms);
        const id = this.nextId++;
        this.timers.push({ id, due: this.t + ms, run });
        return id;
      },
      clearTimer: (id) => {
        this.timers = this.timers.filter((x) => x.id !== id);
      },
      log: (text) => log.push(text),
    };
  }

  get pendingTimers(): number {
    return this.timers.length;
  }

  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      const next = [...this.timers].sort((a, b) => a.due - b.due || a.id - b.id)[0];
      if (!next || next.due > end) break;
      this.timers = this.timers.filter((x) => x !== next);
      this.t = next.due;
      next.run();
    }
    this.t = end;
  }
}

export interface Rig {
  host: FakeRaceHost;
  clock: ManualClock;
  client: RaceHostClient;
  commands: HostCommand[];
  log: string[];
  until: (what: string, ok: (s: HostLinkSnapshot) => boolean) => Promise<HostLinkSnapshot>;
}

const hosts: FakeRaceHost[] = [];
export async function stopHosts(): Promise<void> {
  for (const h of hosts.splice(0)) await h.stop();
}

export const SETTINGS = { name: '判定器一号', cap: 4, timingCapable: true, clientKey: 'test-client-key' };

export async function rig(options: FakeRaceHostOptions = {}, limits: Partial<LinkLimits> = {}): Promise<Rig> {
  const clock = new ManualClock();
  const host = await FakeRaceHost.start({ clock: () => clock.t, ...options });
  hosts.push(host);
  const log: string[] = [];
  const commands: HostCommand[] = [];
  let last: HostLinkSnapshot | null = null;
  let wake: (() => void) | null = null;
  const client = new RaceHostClient(
    { onChange: (s) => { last = s; wake?.(); }, onCommand: (c) => commands.push(c) },
    clock.deps(log, limits),
  );
  const until = async (what: string, ok: (s: HostLinkSnapshot) => boolean): Promise<HostLinkSnapshot> => {
    const deadline = Date.now() + 5000;
    while (!(last && ok(last))) {
      if (Date.now() > deadline) throw new Error(`client: no ${what}; last ${JSON.stringify(last)}`);
      await new Promise<void>((resolve) => {
        wake = resolve;
        setTimeout(resolve, 50);
      });
    }
    return last;
  };
  client.connect({ name: '测试主机', address: '127.0.0.1', port: host.port }, SETTINGS);
  return { host, clock, client, commands, log, until };
}

export async function welcomed(options: FakeRaceHostOptions = {}, limits: Partial<LinkLimits> = {}): Promise<Rig> {
  const r = await rig(options, limits);
  await r.until('welcome', (s) => s.status === 'pending');
  return r;
}

