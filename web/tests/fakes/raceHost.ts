// A stand-in race host on 127.0.0.1: the judge link's WebSocket end (hello,
// welcome or rejected, assign, revoke, config, command, sync, acks, state),
// a host clock with a set offset, scripted ack policies, and refusing or
// closing connections. Every wait is bounded. Node only.
import type { WebSocket } from 'ws';
import { ws } from './wsPackage.ts';
import type { AddressInfo } from 'node:net';

export type AckPolicy =
  | { kind: 'immediate' }
  | { kind: 'afterSend'; n: number } // acknowledged on the nth copy received
  | { kind: 'never' }
  | { kind: 'refuse'; message: string };

export interface Received {
  conn: number;
  at: number; // the fake host's own clock
  msg: Record<string, unknown>;
}

export interface Connection {
  id: number;
  query: URLSearchParams;
  socket: WebSocket;
}

export interface SyncRequest {
  t1: number;
  answer: (t2: unknown, t3: unknown) => void;
}

export interface FakeRaceHostOptions {
  name?: string;
  clock?: () => number; // the host clock
  offsetMs?: number; // added to the clock
  welcome?: boolean; // false: answer hello with rejected
  rejectMessage?: string;
  refuse?: boolean; // refuse the WebSocket upgrade
  manualSync?: boolean; // sync questions wait for the test's answer
  stall?: boolean; // never finish the WebSocket upgrade
  silent?: boolean; // keep connections open but answer nothing
}

export class FakeRaceHost {
  readonly received: Received[] = [];
  readonly connections: Connection[] = [];
  readonly syncRequests: SyncRequest[] = [];
  ack: AckPolicy = { kind: 'immediate' };
  options: Required<FakeRaceHostOptions>;
  refusedUpgrades = 0;
  stalledUpgrades = 0;
  private readonly stalled: { destroy(): void }[] = [];
  private readonly server: InstanceType<typeof ws.WebSocketServer>;
  private readonly copies = new Map<string, number>();
  private waiters: (() => void)[] = [];

  private constructor(server: InstanceType<typeof ws.WebSocketServer>, options: FakeRaceHostOptions) {
    this.server = server;
    this.options = {
      name: '测试主机', clock: () => performance.now(), offsetMs: 0, welcome: true, rejectMessage: '名额已满',
      refuse: false, manualSync: false, stall: false, silent: false, ...options,
    };
  }

  static async start(options: FakeRaceHostOptions = {}): Promise<FakeRaceHost> {
    let host: FakeRaceHost | null = null;
    const server = new ws.WebSocketServer({
      host: '127.0.0.1',
      port: 0,
      path: '/ws',
      verifyClient: (info, done) => {
        if (host?.options.stall) {
          host.stalledUpgrades += 1;
          host.stalled.push(info.req.socket);
          host.wake();
          return;
        }
        if (host?.options.refuse) {
          host.refusedUpgrades += 1;
          done(false, 503);
        } else done(true);
      },
    });
    await new Promise<void>((resolve, reject) => {
      server.once('listening', resolve);
      server.once('error', reject);
    });
    host = new FakeRaceHost(server, options);
    const made = host;
    server.on('connection', (socket, request) => made.accept(socket, request.url ?? ''));
    return made;
  }

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }

  hostNow(): number {
    return this.options.clock() + this.options.offsetMs;
  }

  of(type: string): Received[] {
    return this.received.filter((r) => r.msg['type'] === type);
  }

  // Resolves once the condition holds, re-checked on every message and
  // connection; fails after the time limit.
  async waitFor(what: string, condition: () => boolean, limitMs = 5000): Promise<void> {
    if (condition()) return;
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`fake race host: no ${what} within ${limitMs} ms`)), limitMs);
      const check = (): void => {
        if (!condition()) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve();
      };
      this.waiters.push(check);
    });
  }

  waitForCount(type: string, n: number, limitMs?: number): Promise<void> {
    return this.waitFor(`${n} × ${type}`, () => this.of(type).length >= n, limitMs);
  }

  send(message: Record<string, unknown>, conn?: number): void {
    const text = JSON.stringify(message);
    for (const c of this.connections) {
      if ((conn === undefined || c.id === conn) && c.socket.readyState === c.socket.OPEN) c.socket.send(text);
    }
  }

  sendRaw(text: string): void {
    for (const c of this.connections) if (c.socket.readyState === c.socket.OPEN) c.socket.send(text);
  }

  dropAll(): void {
    for (const c of this.connections) c.socket.terminate();
  }

  async stop(): Promise<void> {
    this.dropAll();
    for (const socket of this.stalled.splice(0)) socket.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  wake(): void {
    for (const w of [...this.waiters]) w();
  }

  private accept(socket: WebSocket, url: string): void {
    const conn: Connection = { id: this.connections.length + 1, query: new URL(url, 'ws://x').searchParams, socket };
    this.connections.push(conn);
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      const msg = JSON.parse(data.toString()) as Record<string, unknown>;
      this.received.push({ conn: conn.id, at: this.hostNow(), msg });
      this.answer(conn, msg);
      this.wake();
    });
    socket.on('close', () => this.wake());
    this.wake();
  }

  private answer(conn: Connection, msg: Record<string, unknown>): void {
    if (this.options.silent) return;
    const reply = (m: Record<string, unknown>): void => this.send(m, conn.id);
    switch (msg['type']) {
      case 'judge-hello':
        if (this.options.welcome) reply({ type: 'welcome', clientId: conn.id, name: this.options.name });
        else reply({ type: 'rejected', message: this.options.rejectMessage });
        return;
      case 'sync': {
        const t1 = msg['t1'] as number;
        const answer = (t2: unknown, t3: unknown): void => reply({ type: 'sync', t1, t2, t3 });
        if (this.options.manualSync) this.syncRequests.push({ t1, answer });
        else answer(this.hostNow(), this.hostNow());
        return;
      }
      case 'judge-gate':
      case 'judge-event': {
        const key = `${conn.id}/${String(msg['seq'])}`;
        const copies = (this.copies.get(key) ?? 0) + 1;
        this.copies.set(key, copies);
        const policy = this.ack;
        if (policy.kind === 'never' || (policy.kind === 'afterSend' && copies !== policy.n)) return;
        if (policy.kind === 'refuse') reply({ type: 'judge-ack', seq: msg['seq'], ok: false, message: policy.message });
        else reply({ type: 'judge-ack', seq: msg['seq'], ok: true, applied: msg['type'] === 'judge-gate' ? 'gate' : 'event' });
        return;
      }
      default:
        return;
    }
  }
}
