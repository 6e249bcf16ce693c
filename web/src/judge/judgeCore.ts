// The page's side of the judge core module: one shared instance, sessions
// created from job packages and fed RGBA frames through module memory.
//
// Addresses come back from the module as signed 32-bit numbers; memory may
// pass 2 GiB, so every one is read through `>>> 0`. Memory can grow during any
// call, which replaces its buffer: views are taken afresh for each copy.
// A trap (or running out of memory, which traps) leaves the instance in an
// unknown state: the instance and every session on it are dropped at once and
// the module is instantiated afresh; the owners of the sessions rebuild them.
import type { RgbaFrame } from '../common/signature.ts';
import { type FrameResult, type SessionInfo, readFrameResult, readSessionInfo } from './coreJson.ts';

export interface CoreExports {
  memory: WebAssembly.Memory;
  qx_alloc(size: number): number;
  qx_free(addr: number, size: number): void;
  qx_session_new(job: number, length: number): number;
  qx_session_push(handle: number, pixels: number, length: number, width: number, height: number, t: number): number;
  qx_session_reset(handle: number): number;
  qx_session_result(handle: number): number;
  qx_session_info(handle: number): number;
  qx_session_info_len(handle: number): number;
  qx_session_free(handle: number): void;
  qx_yuv_to_rgba(source: number, length: number, width: number, height: number, layout: number, yOffset: number,
    yStride: number, uOffset: number, uStride: number, vOffset: number, vStride: number, matrix: number, range: number,
    out: number, capacity: number): number;
}

export const NO_SESSION_EXPORT = 'wasm 里没有判定会话导出：core-rs 版本太旧，请重新构建';
export const coreFaultMessage = (detail: string): string =>
  `判定核心出错（${detail}），全部判定会话已丢弃，判定核心重新载入`;
export const CORE_RESTARTING = '判定核心正在重新载入，判定会话需要重建';
export const JOB_ALLOC_FAILED = '分配判定配置内存失败';
export const SESSION_REFUSED = '建判定会话失败：配置读不出来，或没有任何可判定的门';
export const SESSION_CLOSED = '判定会话已释放';
export const FRAME_ALLOC_FAILED = '分配帧内存失败';
export const frameShortMessage = (n: number, length: number): string => `帧数据不完整：需要 ${n} 字节，实际 ${length}`;
export const PUSH_REFUSED = '判定失败：帧尺寸与配置不匹配或句柄已失效';

const utf8 = new TextDecoder('utf-8');

function coreExports(instance: WebAssembly.Instance): CoreExports {
  const ex = instance.exports as Record<string, unknown>;
  if (typeof ex.qx_session_new !== 'function' || !(ex.memory instanceof WebAssembly.Memory)) {
    throw new Error(NO_SESSION_EXPORT);
  }
  return ex as unknown as CoreExports;
}

// What a session needs from the core; kept small so a session never reaches
// into another instance after a restart.
interface SessionOwner {
  readonly generation: number;
  call<T>(fn: (qx: CoreExports) => T): T;
  adopt(session: JudgeSessionHandle): void;
  forget(session: JudgeSessionHandle): void;
}

export class JudgeCore implements SessionOwner {
  private qx: CoreExports | null;
  private readonly sessions = new Set<JudgeSessionHandle>();
  private restart: Promise<void> = Promise.resolve();
  private restartFailed = false;
  // Counts instances: a session from an earlier one never touches the current.
  generation = 1;
  // Empty while healthy; the last fault's text after a restart.
  status = '';

  private constructor(private readonly module: WebAssembly.Module, instance: WebAssembly.Instance) {
    this.qx = coreExports(instance);
  }

  static async fromBytes(bytes: BufferSource): Promise<JudgeCore> {
    const module = await WebAssembly.compile(bytes);
    return new JudgeCore(module, await WebAssembly.instantiate(module, {}));
  }

  // A core of its own from a module compiled elsewhere (the judging worker's).
  static async fromModule(module: WebAssembly.Module): Promise<JudgeCore> {
    return new JudgeCore(module, await WebAssembly.instantiate(module, {}));
  }

  get compiled(): WebAssembly.Module {
    return this.module;
  }

  get ready(): boolean {
    return this.qx !== null;
  }

  // Settles when a restart after a fault has finished (at once when none runs).
  whenReady(): Promise<void> {
    return this.restart;
  }

  get sessionCount(): number {
    return this.sessions.size;
  }

  // Every call into the module goes through here.
  call<T>(fn: (qx: CoreExports) => T): T {
    const qx = this.qx;
    if (!qx) throw new Error(this.restartFailed ? this.status : CORE_RESTARTING);
    try {
      return fn(qx);
    } catch (e) {
      // Our own refusals are plain Errors thrown before or after a module
      // call; a module fault is a WebAssembly.RuntimeError or a RangeError
      // (memory that cannot grow, a view past its end).
      if (!(e instanceof WebAssembly.RuntimeError || e instanceof RangeError)) throw e;
      throw new Error(this.fault(e));
    }
  }

  private fault(e: Error): string {
    const message = coreFaultMessage(e.message || e.name);
    this.qx = null;
    this.status = message;
    this.generation += 1;
    for (const s of this.sessions) s.drop(message);
    this.sessions.clear();
    this.restart = WebAssembly.instantiate(this.module, {}).then(
      (instance) => {
        this.qx = coreExports(instance);
      },
      (err: unknown) => {
        this.restartFailed = true;
        this.status = coreFaultMessage(err instanceof Error ? err.message : String(err));
      },
    );
    return message;
  }

  adopt(session: JudgeSessionHandle): void {
    this.sessions.add(session);
  }

  forget(session: JudgeSessionHandle): void {
    this.sessions.delete(session);
  }
}

function copyIn(qx: CoreExports, addr: number, bytes: Uint8Array | Uint8ClampedArray): void {
  new Uint8Array(qx.memory.buffer, addr, bytes.length).set(bytes);
}

function readText(qx: CoreExports, addr: number, length: number): string {
  return utf8.decode(new Uint8Array(qx.memory.buffer, addr, length));
}

// One judging session inside the module. Closed by its owner before it is
// replaced; dropped by the core when the module faults.
export class JudgeSessionHandle {
  private handle = 0;
  private frameAddr = 0;
  private frameLen = 0;
  private closedWith = '';
  private readonly generation: number;
  readonly gateInfo: SessionInfo;
  private readonly index = new Map<string, number>();

  constructor(private readonly core: SessionOwner, job: Uint8Array) {
    this.generation = core.generation;
    this.handle = core.call((qx) => {
      const addr = qx.qx_alloc(job.length) >>> 0;
      if (!addr) throw new Error(JOB_ALLOC_FAILED);
      try {
        copyIn(qx, addr, job);
        return qx.qx_session_new(addr, job.length) >>> 0;
      } finally {
        qx.qx_free(addr, job.length);
      }
    });
    if (!this.handle) throw new Error(SESSION_REFUSED);
    core.adopt(this);
    const h = this.handle;
    try {
      this.gateInfo = readSessionInfo(
        core.call((qx) => readText(qx, qx.qx_session_info(h) >>> 0, qx.qx_session_info_len(h) >>> 0)),
      );
    } catch (e) {
      this.close();
      throw e;
    }
    for (const g of this.gateInfo.gates) this.index.set(`${g.lane}|${g.id}`, g.index);
  }

  get gateCount(): number {
    return this.gateInfo.gates.length;
  }

  get closed(): boolean {
    return this.closedWith !== '';
  }

  // Where the reused frame block sits in module memory (0 before the first push).
  get frameBlock(): { addr: number; length: number } {
    return { addr: this.frameAddr, length: this.frameLen };
  }

  indexOf(lane: number, gateId: string): number {
    return this.index.get(`${lane}|${gateId}`) ?? -1;
  }

  private live(): number {
    if (this.closedWith) throw new Error(this.closedWith);
    if (this.generation !== this.core.generation) this.drop(CORE_RESTARTING);
    if (this.closedWith) throw new Error(this.closedWith);
    return this.handle;
  }

  // t: milliseconds of the caller's frame clock.
  push(frame: RgbaFrame, t: number): FrameResult {
    const h = this.live();
    const n = frame.width * frame.height * 4;
    if (frame.data.length < n) throw new Error(frameShortMessage(n, frame.data.length));
    const data = frame.data.length === n ? frame.data : frame.data.subarray(0, n);
    const text = this.core.call((qx) => {
      if (n > this.frameLen) {
        if (this.frameAddr) qx.qx_free(this.frameAddr, this.frameLen);
        this.frameAddr = 0;
        this.frameLen = 0;
        const addr = qx.qx_alloc(n) >>> 0;
        if (!addr) throw new Error(FRAME_ALLOC_FAILED);
        this.frameAddr = addr;
        this.frameLen = n;
      }
      copyIn(qx, this.frameAddr, data);
      const len = qx.qx_session_push(h, this.frameAddr, n, frame.width, frame.height, t) >>> 0;
      if (!len) throw new Error(PUSH_REFUSED);
      return readText(qx, qx.qx_session_result(h) >>> 0, len);
    });
    return readFrameResult(text);
  }

  reset(): void {
    if (this.closedWith || this.generation !== this.core.generation) return;
    const h = this.handle;
    this.core.call((qx) => qx.qx_session_reset(h));
  }

  close(): void {
    if (this.closedWith) return;
    if (this.generation === this.core.generation) {
      const h = this.handle, addr = this.frameAddr, len = this.frameLen;
      this.closedWith = SESSION_CLOSED;
      this.core.forget(this);
      this.core.call((qx) => {
        qx.qx_session_free(h);
        if (addr) qx.qx_free(addr, len);
      });
    }
    this.drop(SESSION_CLOSED);
  }

  // The module is gone (or the session freed): nothing of it is touched again.
  drop(reason: string): void {
    if (!this.closedWith) this.closedWith = reason;
    this.handle = 0;
    this.frameAddr = 0;
    this.frameLen = 0;
    this.core.forget(this);
  }
}

let shared: Promise<JudgeCore> | null = null;

// One load for the whole page; a failed load is forgotten so a later call
// tries again. The bytes come from the caller (the bridge fetches them).
export function loadJudgeCore(fetchBytes: () => Promise<ArrayBuffer>): Promise<JudgeCore> {
  if (!shared) {
    const p = fetchBytes().then((bytes) => JudgeCore.fromBytes(bytes));
    shared = p;
    p.catch(() => {
      if (shared === p) shared = null;
    });
  }
  return shared;
}
