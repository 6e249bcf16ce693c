// A stand-in for the account service on 127.0.0.1: its routes, the CORS
// preflight the proof headers cause, the proof check (a reused IV is
// recorded as a problem), state for devices, users and bindings, and fault
// switches. Node only.
import { createDecipheriv, hkdfSync } from 'node:crypto';
import { createServer } from 'node:http';
import type { IncomingMessage, ServerResponse } from 'node:http';

export interface FakeKeys {
  seed: string;
  info: string;
}

// Test values only; the real ones are build settings.
export const FAKE_KEYS: FakeKeys = { seed: 'test-seed-0123456789abcdefghijklm', info: 'test-info-0123456789' };

export type Fault =
  | { kind: 'forbid'; times: number } // 403 on the user routes, this many times
  | { kind: 'status'; status: number; body: string }
  | { kind: 'notJson' }
  | { kind: 'reply'; body: unknown } // status 200 with this JSON
  | { kind: 'late'; ms: number } // the head comes after this long
  | { kind: 'stallBody' } // the head at once, the body never ends
  | { kind: 'drop' };

export interface SeenRequest {
  method: string;
  path: string;
  clientId: string;
  body: unknown;
}

interface User {
  userId: string;
  userName: string;
  password: string;
  displayName: string;
}

export interface FakeAccountService {
  url: string;
  requests: SeenRequest[];
  problems: string[];
  devices: Set<string>;
  users: Map<string, User>;
  bindings: Map<string, string>;
  fault: Fault | null;
  // Only user routes fail when set; registration and heartbeat stay healthy.
  faultPaths: string[] | null;
  allowOrigin: string | null;
  addUser(userName: string, password: string, displayName?: string): User;
  close(): Promise<void>;
}

export function openProof(cipher: string, keys: FakeKeys): { iv: string; text: string } {
  const bytes = Buffer.from(cipher, 'base64');
  const key = Buffer.from(hkdfSync('sha256', Buffer.from(keys.seed + keys.info), Buffer.from(keys.seed),
    Buffer.from(keys.info), 32));
  const iv = bytes.subarray(0, 12);
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  const text = Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString('utf8');
  return { iv: iv.toString('hex'), text };
}

async function readBody(request: IncomingMessage): Promise<string> {
  const parts: Buffer[] = [];
  for await (const part of request) parts.push(part as Buffer);
  return Buffer.concat(parts).toString('utf8');
}

export async function startAccountService(keys: FakeKeys = FAKE_KEYS): Promise<FakeAccountService> {
  const ivs = new Set<string>();
  let nextUser = 1;
  const service: FakeAccountService = {
    url: '',
    requests: [],
    problems: [],
    devices: new Set(),
    users: new Map(),
    bindings: new Map(),
    fault: null,
    faultPaths: null,
    allowOrigin: null,
    addUser(userName, password, displayName) {
      const user = { userId: `u${nextUser++}`, userName, password, displayName: displayName ?? userName };
      service.users.set(userName, user);
      return user;
    },
    close: async () => {},
  };

  function answer(response: ServerResponse, status: number, reply: unknown): void {
    response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    response.end(JSON.stringify(reply));
  }

  function userData(user: User) {
    return { userId: user.userId, userName: user.userName, displayName: user.displayName };
  }

  async function handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (service.allowOrigin) {
      response.setHeader('Access-Control-Allow-Origin', service.allowOrigin);
      response.setHeader('Vary', 'Origin');
    }
    if (request.method === 'OPTIONS') {
      response.setHeader('Access-Control-Allow-Methods', 'GET, POST');
      response.setHeader('Access-Control-Allow-Headers',
        'Content-Type, X-Client-DynamicFactor, X-Client-Cipher, X-Client-IP');
      response.writeHead(204);
      response.end();
      return;
    }
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    const clientId = url.searchParams.get('clientId') ?? '';
    const text = await readBody(request);
    const body = text ? (JSON.parse(text) as Record<string, string>) : null;
    service.requests.push({ method: request.method ?? '', path: url.pathname, clientId, body });

    let proofOk = request.headers['x-client-dynamicfactor'] === keys.info;
    try {
      const proof = openProof(String(request.headers['x-client-cipher'] ?? ''), keys);
      if (ivs.has(proof.iv)) service.problems.push(`IV reused: ${proof.iv}`);
      ivs.add(proof.iv);
      proofOk &&= proof.text === clientId;
    } catch {
      proofOk = false;
    }
    if (!proofOk || clientId === '') return answer(response, 403, { success: false, message: '设备认证失败' });

    const path = url.pathname;
    const isUserRoute = path.startsWith('/api/user/');
    const fault = service.fault && (service.faultPaths ? service.faultPaths.includes(path) : isUserRoute)
      ? service.fault : null;
    if (fault?.kind === 'drop') {
      request.socket.destroy();
      return;
    }
    if (fault?.kind === 'late') await new Promise((resolve) => setTimeout(resolve, fault.ms));
    if (fault?.kind === 'stallBody') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.write('{"success":');
      return;
    }
    if (fault?.kind === 'status') {
      response.writeHead(fault.status, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(fault.body);
      return;
    }
    if (fault?.kind === 'reply') return answer(response, 200, fault.body);
    if (fault?.kind === 'notJson') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<html>gateway</html>');
      return;
    }
    if (isUserRoute && !service.devices.has(clientId)) return answer(response, 403, { success: false, message: '设备未注册' });
    if (fault?.kind === 'forbid' && fault.times > 0) {
      fault.times -= 1;
      service.devices.delete(clientId);
      return answer(response, 403, { success: false, message: '设备认证失败' });
    }

    const bound = service.bindings.get(clientId);
    const boundUser = [...service.users.values()].find((user) => user.userId === bound);
    switch (`${request.method} ${path}`) {
      case 'GET /api/client/register':
        service.devices.add(clientId);
        return answer(response, 200, { success: true, message: 'ok' });
      case 'POST /api/client/heartbeat':
        return answer(response, 200, { success: true });
      case 'POST /api/user/login': {
        const user = service.users.get(body?.['userName'] ?? '');
        if (!user || user.password !== body?.['password']) return answer(response, 200, { success: false, message: '用户名或密码错误' });
        service.bindings.set(clientId, user.userId);
        return answer(response, 200, { success: true, data: userData(user) });
      }
      case 'POST /api/user/register': {
        const userName = body?.['userName'] ?? '';
        if (service.users.has(userName)) return answer(response, 200, { success: false, message: '用户名已存在' });
        const user = service.addUser(userName, body?.['password'] ?? '', body?.['displayName'] ?? '');
        service.bindings.set(clientId, user.userId);
        return answer(response, 200, { success: true, data: userData(user) });
      }
      case 'POST /api/user/me':
        return answer(response, 200, {
          success: true,
          data: boundUser ? { isLoggedIn: true, ...userData(boundUser) } : { isLoggedIn: false },
        });
      case 'POST /api/user/unbind-device':
        service.bindings.delete(clientId);
        return answer(response, 200, { success: true });
      default:
        return answer(response, 404, { success: false, message: 'not found' });
    }
  }

  const server = createServer((request, response) => {
    handle(request, response).catch((error: unknown) => {
      service.problems.push(`handler: ${String(error)}`);
      if (!response.headersSent) answer(response, 500, { success: false, message: 'fake failed' });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  service.url = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  service.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return service;
}
