// The page's client of the account service: registers this installation
// once, then signs users in and out. Every operation answers a ServiceReply
// and never throws, so the dialogs show one kind of message.
import { ACCOUNT_API_BASE, ACCOUNT_KEY_INFO, ACCOUNT_KEY_SEED } from '../common/buildSettings.ts';
import type { ClientIdentity } from '../bridge/identity.ts';
import { localStore } from '../bridge/storage.ts';
import { encryptForService } from './clientCipher.ts';
import type { ServiceKeys } from './clientCipher.ts';

export interface ServiceReply {
  success: boolean;
  message?: string;
  data?: Record<string, unknown>;
}

export interface AccountSession {
  userId: string;
  userName: string;
  displayName: string;
  at: string;
}

export interface KeyValueStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export interface AccountClientOptions {
  identity: () => Promise<ClientIdentity>;
  localIp?: () => Promise<string | null>;
  appVersion: string;
  deviceType: string;
  debug?: boolean;
  apiBaseOverride?: string;
  storage?: KeyValueStore;
  logTag?: string;
  timeoutMs?: number;
  // The proof keys and the release address; the bundle's settings unless given.
  keys?: ServiceKeys | null;
  prodApiBase?: string;
}

export const STORAGE_PREFIX = 'kelmora';
export const DEV_API_BASE = 'http://127.0.0.1:8082';
const TIMEOUT_TEXT = '请求超时，请检查服务端是否可达';
const BODY_CUT = 200;

export function bundledKeys(): ServiceKeys | null {
  return ACCOUNT_KEY_SEED && ACCOUNT_KEY_INFO ? { seed: ACCOUNT_KEY_SEED, info: ACCOUNT_KEY_INFO } : null;
}

export function normalizeBaseUrl(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim().replace(/\/+$/, '');
  return trimmed === '' ? null : trimmed;
}

// A base address the password may go to: https anywhere, plain http only to
// this machine's loopback (a local test service).
export function isAllowedBase(base: string): boolean {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === 'https:') return true;
  if (url.protocol !== 'http:') return false;
  const host = url.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

export function describeRequestError(error: unknown): string {
  if ((error as { name?: unknown } | null)?.name === 'AbortError') return TIMEOUT_TEXT;
  if (error instanceof Error && error.message) return error.message;
  if (typeof (error as { message?: unknown } | null)?.message === 'string') return (error as { message: string }).message;
  return String(error);
}

export function createStorage(): KeyValueStore {
  let store: Storage | null = null;
  try {
    store = localStore();
  } catch {
    store = null;
  }
  if (!store) {
    const memory = new Map<string, string>();
    return {
      get: (key) => memory.get(key) ?? null,
      set: (key, value) => void memory.set(key, value),
      remove: (key) => void memory.delete(key),
    };
  }
  const local = store;
  return {
    get: (key) => {
      try {
        return local.getItem(key);
      } catch {
        return null;
      }
    },
    set: (key, value) => {
      try {
        local.setItem(key, value);
      } catch {
        // A full or refusing storage only costs a registration next start.
      }
    },
    remove: (key) => {
      try {
        local.removeItem(key);
      } catch {
        // As above.
      }
    },
  };
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

interface Exchange {
  status: number;
  text: string | null;
  readError: unknown;
}

export class AccountClient {
  private readonly options: AccountClientOptions;
  private readonly storage: KeyValueStore;
  private readonly logTag: string;
  private readonly timeoutMs: number;
  private readonly keys: ServiceKeys | null;
  private readonly prodApiBase: string;
  private readonly keysOf: { apiBase: string; registered: string; session: string };
  private identityPromise: Promise<ClientIdentity> | null = null;
  private registered = false;
  private registerPromise: Promise<boolean> | null = null;
  private localIpCache: string | null | undefined = undefined;
  private override: string | null;

  constructor(options: AccountClientOptions) {
    this.options = options;
    this.storage = options.storage ?? createStorage();
    this.logTag = options.logTag ?? '[API]';
    this.timeoutMs = options.timeoutMs ?? 15000;
    this.keys = options.keys === undefined ? bundledKeys() : options.keys;
    this.prodApiBase = normalizeBaseUrl(options.prodApiBase ?? ACCOUNT_API_BASE) ?? '';
    this.override = normalizeBaseUrl(options.apiBaseOverride);
    this.keysOf = {
      apiBase: `${STORAGE_PREFIX}_api_base`,
      registered: `${STORAGE_PREFIX}_registered`,
      session: `${STORAGE_PREFIX}_session`,
    };
  }

  get apiBase(): string {
    if (this.override) return this.override;
    const stored = normalizeBaseUrl(this.storage.get(this.keysOf.apiBase));
    if (stored) return stored;
    return this.options.debug ? DEV_API_BASE : this.prodApiBase;
  }

  get env(): 'override' | 'dev' | 'prod' {
    if (this.override || normalizeBaseUrl(this.storage.get(this.keysOf.apiBase))) return 'override';
    return this.options.debug ? 'dev' : 'prod';
  }

  setApiBase(text: string | null): void {
    this.override = normalizeBaseUrl(text);
    if (this.override) this.storage.set(this.keysOf.apiBase, this.override);
    else this.storage.remove(this.keysOf.apiBase);
  }

  // Why no request can be made at all, or null.
  private unusable(base: string): string | null {
    if (!this.keys || base === '') return '账号服务未配置：本版本构建时没有设置账号服务';
    if (!isAllowedBase(base)) return `服务端地址不安全，已拒绝：${base}（只接受 https:// 地址，http:// 仅限本机回环地址）`;
    return null;
  }

  private info(message: string): void {
    console.info(`${this.logTag} ${message}`);
  }

  private warn(message: string): void {
    console.warn(`${this.logTag} ${message}`);
  }

  private getIdentity(): Promise<ClientIdentity> {
    if (!this.identityPromise) {
      this.identityPromise = this.options.identity();
    }
    return this.identityPromise;
  }

  private async readLocalIp(): Promise<string | null> {
    if (this.localIpCache !== undefined) return this.localIpCache;
    if (!this.options.localIp) {
      this.localIpCache = null;
      return null;
    }
    let ip: string | null = null;
    try {
      ip = ((await this.options.localIp()) ?? '').trim() || null;
    } catch (error) {
      this.warn(`读取本机 IP 失败：${describeRequestError(error)}`);
    }
    this.localIpCache = ip;
    return ip;
  }

  private async buildAuthHeaders(clientId: string): Promise<Record<string, string>> {
    const keys = this.keys!;
    const headers: Record<string, string> = {
      'X-Client-DynamicFactor': keys.info,
      'X-Client-Cipher': await encryptForService(clientId, keys),
      'Content-Type': 'application/json',
    };
    const ip = await this.readLocalIp();
    if (ip) headers['X-Client-IP'] = ip;
    return headers;
  }

  // One exchange with the service; the time-out runs until the whole body
  // has been read, so a server that stalls mid-body cannot hang the page.
  private async send(method: string, url: string, clientId: string, body?: unknown): Promise<Exchange> {
    const headers = await this.buildAuthHeaders(clientId);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.timeoutMs);
    try {
      const init: RequestInit = { method, headers, signal: controller.signal };
      if (body !== undefined) init.body = JSON.stringify(body);
      const response = await fetch(url, init);
      let text: string | null = null;
      let readError: unknown = null;
      try {
        text = await response.text();
      } catch (error) {
        readError = error;
      }
      return { status: response.status, text, readError };
    } finally {
      clearTimeout(timer);
    }
  }

  private static bodyText(exchange: Exchange): string {
    if (exchange.text === null) throw exchange.readError;
    return exchange.text;
  }

  async ensureRegistered(force = false): Promise<boolean> {
    if (this.registered && !force) return true;
    if (this.registerPromise && !force) return this.registerPromise;
    const running = this.registerOnce(force);
    this.registerPromise = running;
    try {
      return await running;
    } finally {
      if (this.registerPromise === running) this.registerPromise = null;
    }
  }

  private async registerOnce(force: boolean): Promise<boolean> {
    try {
      const base = this.apiBase;
      const problem = this.unusable(base);
      if (problem) {
        this.warn(problem);
        return false;
      }
      const identity = await this.getIdentity();
      if (!force && (this.storage.get(this.keysOf.registered) ?? '').startsWith(identity.clientId)) {
        this.registered = true;
        void this.heartbeat();
        return true;
      }
      const query = new URLSearchParams({
        clientId: identity.clientId,
        clientName: identity.deviceName,
        appVersion: this.options.appVersion,
      });
      const ip = await this.readLocalIp();
      if (ip) query.set('clientIp', ip);
      const exchange = await this.send('GET', `${base}/api/client/register?${query.toString()}`, identity.clientId);
      if (exchange.status < 200 || exchange.status > 299) {
        this.warn(`客户端注册失败：HTTP ${exchange.status}`);
        return false;
      }
      const reply = JSON.parse(AccountClient.bodyText(exchange)) as Partial<ServiceReply> | null;
      if (reply?.success !== true) {
        this.warn(`客户端注册被拒绝：${textOf(reply?.message) || '未知原因'}`);
        return false;
      }
      this.registered = true;
      this.storage.set(this.keysOf.registered, `${identity.clientId}|${new Date().toISOString()}`);
      this.info(`客户端注册成功：${identity.clientId}`);
      void this.heartbeat();
      return true;
    } catch (error) {
      this.warn(`客户端注册异常：${describeRequestError(error)}`);
      return false;
    }
  }

  async heartbeat(): Promise<void> {
    try {
      const identity = await this.getIdentity();
      const base = this.apiBase;
      if (this.unusable(base)) return;
      const exchange = await this.send('POST', this.userUrl(base, '/api/client/heartbeat', identity.clientId),
        identity.clientId, {
          deviceName: identity.deviceName,
          deviceType: this.options.deviceType,
          appVersion: this.options.appVersion,
        });
      if (exchange.status < 200 || exchange.status > 299) this.warn(`心跳上报失败：HTTP ${exchange.status}`);
    } catch (error) {
      this.warn(`心跳上报异常：${describeRequestError(error)}`);
    }
  }

  private userUrl(base: string, path: string, clientId: string): string {
    return `${base}${path}${path.includes('?') ? '&' : '?'}clientId=${encodeURIComponent(clientId)}`;
  }

  async request(method: string, path: string, body?: unknown): Promise<ServiceReply> {
    try {
      const problem = this.unusable(this.apiBase);
      if (problem) return { success: false, message: problem };
      if (!(await this.ensureRegistered())) {
        return { success: false, message: `服务端不可达：客户端注册失败（${this.apiBase}）` };
      }
      const identity = await this.getIdentity();
      const attempt = () => this.send(method, this.userUrl(this.apiBase, path, identity.clientId), identity.clientId, body);
      let exchange = await attempt();
      if (exchange.status === 403) {
        this.warn('收到 403，重新注册客户端后重试…');
        this.registered = false;
        this.storage.remove(this.keysOf.registered);
        const refused = { success: false, message: '设备认证失败（403）：客户端注册未通过，请检查服务端地址与网络' };
        if (!(await this.ensureRegistered(true))) return refused;
        exchange = await attempt();
        if (exchange.status === 403) return refused;
      }
      if (exchange.status < 200 || exchange.status > 299) {
        const text = exchange.text ?? '';
        return { success: false, message: `HTTP ${exchange.status}${text ? `：${text.slice(0, BODY_CUT)}` : ''}` };
      }
      let reply: unknown = null;
      try {
        reply = JSON.parse(AccountClient.bodyText(exchange));
      } catch (error) {
        if (exchange.text === null) throw error;
        reply = null;
      }
      if (reply === null || typeof reply !== 'object') return { success: false, message: '响应解析失败' };
      return reply as ServiceReply;
    } catch (error) {
      return { success: false, message: describeRequestError(error) };
    }
  }

  async login(userName: string, password: string): Promise<ServiceReply> {
    const reply = await this.request('POST', '/api/user/login', { userName, password });
    this.keepSession(reply);
    return reply;
  }

  async register(userName: string, password: string, displayName: string): Promise<ServiceReply> {
    const shown = displayName.trim() || userName;
    const reply = await this.request('POST', '/api/user/register', { userName, password, displayName: shown });
    this.keepSession(reply);
    return reply;
  }

  async me(): Promise<ServiceReply> {
    const reply = await this.request('POST', '/api/user/me');
    if (reply.success && reply.data) {
      const data = reply.data;
      if (data['isLoggedIn'] && data['userId']) {
        const userName = textOf(data['userName']);
        this.setSession({ userId: textOf(data['userId']), userName, displayName: textOf(data['displayName']) || userName });
      } else {
        this.clearSession();
      }
    }
    return reply;
  }

  async unbindDevice(): Promise<ServiceReply> {
    const reply = await this.request('POST', '/api/user/unbind-device');
    if (reply.success) this.clearSession();
    return reply;
  }

  private keepSession(reply: ServiceReply): void {
    const data = reply.data;
    if (!reply.success || !data || !data['userId']) return;
    this.setSession({
      userId: textOf(data['userId']),
      userName: textOf(data['userName']),
      displayName: textOf(data['displayName']),
    });
  }

  getSession(): AccountSession | null {
    const text = this.storage.get(this.keysOf.session);
    if (!text) return null;
    try {
      const value = JSON.parse(text) as Partial<AccountSession> | null;
      if (!value || typeof value !== 'object' || !value.userId) return null;
      const userName = textOf(value.userName);
      return { userId: textOf(value.userId), userName, displayName: textOf(value.displayName) || userName, at: textOf(value.at) };
    } catch {
      return null;
    }
  }

  setSession(fields: { userId: string; userName: string; displayName: string }): void {
    const session: AccountSession = {
      userId: fields.userId,
      userName: fields.userName,
      displayName: fields.displayName || fields.userName,
      at: new Date().toISOString(),
    };
    this.storage.set(this.keysOf.session, JSON.stringify(session));
  }

  clearSession(): void {
    this.storage.remove(this.keysOf.session);
  }
}
