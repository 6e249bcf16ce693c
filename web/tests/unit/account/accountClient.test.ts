// The account client against the fake account service on loopback.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountClient, createStorage, normalizeBaseUrl } from '../../../src/account/accountClient.ts';
import type { AccountClientOptions, KeyValueStore } from '../../../src/account/accountClient.ts';
import { FAKE_KEYS, openProof, startAccountService } from '../../fakes/accountService.ts';
import type { FakeAccountService } from '../../fakes/accountService.ts';

const CLIENT_ID = '0f8e2a6c-1b7d-4c3e-9a5f-2d4b6c8e0a1f';
let service: FakeAccountService;
let store: KeyValueStore;

function memoryStore(): KeyValueStore {
  const map = new Map<string, string>();
  return { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k) };
}

function client(extra: Partial<AccountClientOptions> = {}): AccountClient {
  return new AccountClient({
    identity: async () => ({ clientId: CLIENT_ID, deviceName: 'bench-pc', deviceType: 'Quorvex' }),
    appVersion: '0.11.25',
    deviceType: 'Quorvex',
    apiBaseOverride: service.url,
    storage: store,
    keys: FAKE_KEYS,
    ...extra,
  });
}

const paths = () => service.requests.map((r) => r.path);

// The heartbeat goes out beside the request that registered, so it may reach the
// service before or after that request, and a moment after it returns.
async function pathsOnceSeen(count: number): Promise<string[]> {
  for (let i = 0; i < 200 && service.requests.length < count; i++) await new Promise((r) => setTimeout(r, 10));
  return paths();
}

beforeEach(async () => {
  service = await startAccountService();
  store = memoryStore();
  // The console is the client's diagnostics channel; keep the test output quiet.
  console.info = () => {};
  console.warn = () => {};
});
afterEach(async () => {
  await service.close();
  assert.deepEqual(service.problems, []);
});

test('every request carries a fresh proof that opens to the client id', async () => {
  const api = client();
  assert.equal((await api.me()).success, true);
  assert.equal((await api.me()).success, true);
  const seen4 = await pathsOnceSeen(4);
  assert.equal(seen4[0], '/api/client/register');
  assert.deepEqual(seen4.slice(1).sort(), ['/api/client/heartbeat', '/api/user/me', '/api/user/me']);
  const seen = await fetchProofs(api);
  assert.equal(new Set(seen.map((p) => p.iv)).size, seen.length);
  for (const proof of seen) assert.equal(proof.text, CLIENT_ID);
  assert.equal(seen[0]?.cipher.length, 88);
  assert.equal(service.requests.every((r) => r.clientId === CLIENT_ID), true);
});

// The proofs of three more requests, read off the headers as they are sent.
async function fetchProofs(api: AccountClient) {
  const proofs: { iv: string; text: string; cipher: string }[] = [];
  const realFetch = globalThis.fetch;
  globalThis.fetch = async (input, init) => {
    const cipher = String((init?.headers as Record<string, string>)['X-Client-Cipher']);
    proofs.push({ ...openProof(cipher, FAKE_KEYS), cipher });
    return realFetch(input, init);
  };
  try {
    await api.me();
    await api.me();
    await api.login('nobody', 'x');
  } finally {
    globalThis.fetch = realFetch;
  }
  return proofs;
}

test('a stored registration for this client skips registering; one for another client does not', async () => {
  service.devices.add(CLIENT_ID);
  store.set('kelmora_registered', `${CLIENT_ID}|2026-01-01T00:00:00.000Z`);
  await client().me();
  assert.deepEqual((await pathsOnceSeen(2)).sort(), ['/api/client/heartbeat', '/api/user/me']);

  service.requests.length = 0;
  store.set('kelmora_registered', 'another-client|2026-01-01T00:00:00.000Z');
  await client().me();
  assert.equal(paths()[0], '/api/client/register');
  assert.match(store.get('kelmora_registered') ?? '', new RegExp(`^${CLIENT_ID}\\|\\d{4}-`));
});

test('a 403 forces one re-registration and one retry, never a third request', async () => {
  const cases = [
    { times: 1, success: true, message: undefined },
    { times: 5, success: false, message: '设备认证失败（403）：客户端注册未通过，请检查服务端地址与网络' },
  ];
  for (const c of cases) {
    service.requests.length = 0;
    store = memoryStore();
    service.fault = { kind: 'forbid', times: c.times };
    const reply = await client().me();
    assert.equal(reply.success, c.success);
    assert.equal(reply.message, c.message);
    assert.equal(paths().filter((p) => p === '/api/user/me').length, 2);
    assert.equal(paths().filter((p) => p === '/api/client/register').length, 2);
  }
});

test('failed replies become messages', async () => {
  const long = 'x'.repeat(300);
  const cases = [
    { fault: { kind: 'status', status: 500, body: long } as const, message: `HTTP 500：${'x'.repeat(200)}` },
    { fault: { kind: 'status', status: 502, body: '' } as const, message: 'HTTP 502' },
    { fault: { kind: 'notJson' } as const, message: '响应解析失败' },
    { fault: { kind: 'late', ms: 1500 } as const, message: '请求超时，请检查服务端是否可达' },
    { fault: { kind: 'stallBody' } as const, message: '请求超时，请检查服务端是否可达' },
  ];
  const api = client({ timeoutMs: 300 });
  for (const c of cases) {
    service.fault = c.fault;
    assert.deepEqual(await api.me(), { success: false, message: c.message }, c.fault.kind);
  }
  service.fault = { kind: 'drop' };
  const dropped = await api.me();
  assert.equal(dropped.success, false);
  assert.ok(dropped.message, 'a dropped connection still says why');
});

test('a registration refused, unreadable or not exactly a success answers the unreachable message', async () => {
  service.faultPaths = ['/api/client/register'];
  const faults = [
    { kind: 'status', status: 500, body: 'down' },
    { kind: 'notJson' },
    { kind: 'reply', body: { success: 'true' } },
  ] as const;
  for (const fault of faults) {
    service.fault = fault;
    assert.deepEqual(await client().me(), { success: false, message: `服务端不可达：客户端注册失败（${service.url}）` });
  }
});

test('only https, or plain http to loopback, is taken as the service address', async () => {
  const refused = ['http://192.0.2.10:8082', 'http://example.invalid', 'ftp://127.0.0.1', 'http://user:pw@127.0.0.1:9'];
  for (const base of refused) {
    const reply = await client({ apiBaseOverride: base }).login('pilot', 'secret');
    assert.equal(reply.success, false);
    assert.match(reply.message ?? '', /^服务端地址不安全，已拒绝/, base);
  }
  assert.deepEqual(service.requests, []);
  const stored = client({ apiBaseOverride: '' });
  store.set('kelmora_api_base', `  ${service.url}//  `);
  assert.equal(stored.apiBase, service.url);
  assert.equal((await stored.me()).success, true);
});

test('without the bundled keys the account service is not configured and nothing is sent', async () => {
  const reply = await client({ keys: null }).me();
  assert.deepEqual(reply, { success: false, message: '账号服务未配置：本版本构建时没有设置账号服务' });
  assert.deepEqual(service.requests, []);
});

test('login, registration, me and unbind keep the stored session in step', async () => {
  service.addUser('pilot', 'pw', '');
  const api = client();
  assert.equal((await api.login('pilot', 'wrong')).message, '用户名或密码错误');
  assert.equal(api.getSession(), null);
  await api.login('pilot', 'pw');
  assert.deepEqual({ ...api.getSession(), at: '' }, { userId: 'u1', userName: 'pilot', displayName: 'pilot', at: '' });
  service.bindings.clear();
  await api.me();
  assert.equal(api.getSession(), null);
  await api.register('newbie', ' ', '  ');
  assert.equal(service.users.get('newbie')?.displayName, 'newbie');
  assert.equal(service.users.get('newbie')?.password, ' ');
  assert.equal((await api.unbindDevice()).success, true);
  assert.equal(api.getSession(), null);
});

test('stored values and addresses are read tolerantly', () => {
  assert.equal(normalizeBaseUrl(' https://a.example/// '), 'https://a.example');
  assert.equal(normalizeBaseUrl('   '), null);
  const memory = createStorage();
  memory.set('kelmora_session', '{"userName":"x"}');
  const api = new AccountClient({ identity: async () => ({ clientId: 'c', deviceName: '', deviceType: '' }),
    appVersion: '0.0.0', deviceType: 'Quorvex', storage: memory, keys: null });
  assert.equal(api.getSession(), null);
  memory.set('kelmora_session', 'not json');
  assert.equal(api.getSession(), null);
});
