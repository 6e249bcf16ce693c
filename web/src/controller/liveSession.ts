// The one live judging session: keyed on exactly what is judged (the judged
// track's revision, the frame size, the regions and the lane viewports), so a
// setting that does not change what is judged never rebuilds it and never
// resets its detectors.
//
// A session is built off the frame path where possible (`prepare`, on the
// next turn of the event loop) and warmed up there: one blank push grows the
// module's frame block and compiles the hot path, then a reset leaves every
// gate idle. A key whose build failed is remembered and not tried again on
// every frame; a new key, or a restarted core, tries afresh.
import { buildJudgeJob } from '../common/judgeJob.ts';
import type { JudgeJobSpec } from '../common/judgeJob.ts';
import type { Roi } from '../common/track.ts';
import type { LaneViewport } from '../common/viewports.ts';
import { JudgeSessionHandle } from '../judge/judgeCore.ts';
import type { JudgeCore } from '../judge/judgeCore.ts';

export interface LiveKeyParts {
  revision: number;
  frameW: number;
  frameH: number;
  roi: Roi;
  altRoi: Roi | null;
  viewports: readonly LaneViewport[];
}

const rectText = (r: Roi): string => `${r.x},${r.y},${r.w},${r.h}`;

export function liveSessionKey(p: LiveKeyParts): string {
  return [
    p.revision, p.frameW, p.frameH, rectText(p.roi), p.altRoi ? rectText(p.altRoi) : 'none',
    ...p.viewports.map((v) => `${v.lane}:${rectText(v.viewport)}`),
  ].join('|');
}

export const sessionFailedLog = (message: string): string => `[判定] 建判定会话失败：${message}`;
export const learnedMissingLog = (labels: readonly string[]): string =>
  `[判定] 以下门开了学习式判别但没有可用判别器，实际按模板相似度判：${labels.join('、')}`;

export interface LiveRequest {
  key: string;
  // null when no gate is judged (no session, not a failure).
  job: () => JudgeJobSpec | null;
  frameW: number;
  frameH: number;
}

export class LiveSession {
  private session: JudgeSessionHandle | null = null;
  private sessionKey = '';
  private failedKey = '';
  private pending: ReturnType<typeof setTimeout> | null = null;
  // The last creation failure's message, empty while none.
  error = '';
  builds = 0;
  onReplaced: () => void = () => {};

  constructor(private readonly core: () => JudgeCore | null) {}

  get handle(): JudgeSessionHandle | null {
    return this.session && !this.session.closed ? this.session : null;
  }

  // The failure memory is per core instance: a fault restarts the core, and
  // what failed on the old one may well build on the new.
  private stamp(key: string): string {
    return `${this.core()?.generation ?? 0}#${key}`;
  }

  // The session for this key, built now when it was not prepared in time.
  current(request: LiveRequest): JudgeSessionHandle | null {
    const live = this.handle;
    if (live && this.sessionKey === request.key) return live;
    if (this.failedKey === this.stamp(request.key)) return null;
    return this.build(request, false);
  }

  // Builds the session for this key on the next turn of the event loop.
  prepare(request: () => LiveRequest | null): void {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = setTimeout(() => {
      this.pending = null;
      const r = request();
      if (!r) return;
      if (this.handle && this.sessionKey === r.key) return;
      if (this.failedKey === this.stamp(r.key)) return;
      this.build(r, true);
    }, 0);
  }

  private build(request: LiveRequest, warm: boolean): JudgeSessionHandle | null {
    const core = this.core();
    if (!core || !core.ready) return null;
    this.close();
    this.sessionKey = request.key;
    this.onReplaced();
    try {
      const spec = request.job();
      if (!spec) return null;
      const session = new JudgeSessionHandle(core, buildJudgeJob(spec));
      this.builds += 1;
      const missing = session.gateInfo.gates.filter((g) => g.useLearned && !g.learnedReady).map((g) => g.label);
      if (missing.length) console.warn(learnedMissingLog([...new Set(missing)]));
      if (warm && request.frameW > 0 && request.frameH > 0) {
        const w = Math.floor(request.frameW), h = Math.floor(request.frameH);
        session.push({ data: new Uint8Array(w * h * 4), width: w, height: h }, 0);
        session.reset();
      }
      this.session = session;
      this.error = '';
      this.failedKey = '';
      return session;
    } catch (e) {
      this.error = e instanceof Error ? e.message : String(e);
      this.failedKey = this.stamp(request.key);
      console.warn(sessionFailedLog(this.error));
      return null;
    }
  }

  reset(): void {
    const live = this.handle;
    if (live) live.reset();
  }

  close(): void {
    if (this.session) this.session.close();
    this.session = null;
    this.sessionKey = '';
  }

  dispose(): void {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = null;
    this.close();
  }
}
