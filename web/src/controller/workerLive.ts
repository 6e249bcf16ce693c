// The live session when a worker judges: the same keying as the in-thread
// session (rebuilt exactly when what is judged changes), but built and pushed
// in the worker. Every build or reset starts a new epoch; the worker tags its
// answers with the epoch they belong to, so a late answer from before a reset
// or a rebuild is never taken for a current one.
import { buildJudgeJob } from '../common/judgeJob.ts';
import type { SessionInfo } from '../judge/coreTexts.ts';
import type { WorkerJudging } from '../worker/workerJudging.ts';
import { learnedMissingLog, sessionFailedLog } from './liveSession.ts';
import type { LiveRequest } from './liveSession.ts';

export class WorkerLive {
  judging: WorkerJudging | null = null;
  private epochNow = 0;
  private sentKey = '';
  private failedKey = '';
  private info: SessionInfo | null = null;
  private readonly index = new Map<string, number>();
  private pending: ReturnType<typeof setTimeout> | null = null;
  error = '';
  builds = 0;
  onReplaced: () => void = () => {};

  get epoch(): number {
    return this.epochNow;
  }

  // Answers of this epoch belong to the session the page knows.
  isCurrent(epoch: number): boolean {
    return epoch === this.epochNow && this.info !== null;
  }

  indexOf(lane: number, gateId: string): number {
    return this.index.get(`${lane}|${gateId}`) ?? -1;
  }

  // True when a session for this key is in the worker or on its way there.
  ensure(request: LiveRequest): boolean {
    if (!this.judging) return false;
    if (this.sentKey === request.key) return true;
    if (this.failedKey === request.key) return false;
    return this.build(request);
  }

  prepare(request: () => LiveRequest | null): void {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = setTimeout(() => {
      this.pending = null;
      const r = request();
      if (r) this.ensure(r);
    }, 0);
  }

  private build(request: LiveRequest): boolean {
    const judging = this.judging;
    if (!judging) return false;
    this.epochNow += 1;
    this.sentKey = request.key;
    this.info = null;
    this.index.clear();
    this.onReplaced();
    try {
      const spec = request.job();
      if (!spec) {
        judging.closeSession();
        return false;
      }
      judging.newSession(this.epochNow, buildJudgeJob(spec), Math.floor(request.frameW), Math.floor(request.frameH));
      return true;
    } catch (e) {
      this.failed(request.key, e instanceof Error ? e.message : String(e));
      return false;
    }
  }

  private failed(key: string, message: string): void {
    this.error = message;
    this.failedKey = key;
    this.sentKey = '';
    console.warn(sessionFailedLog(message));
  }

  // The worker's answer to a build.
  built(epoch: number, info: SessionInfo | null, error: string): void {
    if (epoch !== this.epochNow) return;
    if (!info) {
      this.failed(this.sentKey, error);
      return;
    }
    this.info = info;
    this.builds += 1;
    this.error = '';
    this.failedKey = '';
    for (const g of info.gates) this.index.set(`${g.lane}|${g.id}`, g.index);
    const missing = info.gates.filter((g) => g.useLearned && !g.learnedReady).map((g) => g.label);
    if (missing.length) console.warn(learnedMissingLog([...new Set(missing)]));
  }

  // The session is gone in the worker: the next frame builds it again.
  lost(): void {
    this.sentKey = '';
    this.info = null;
  }

  reset(): void {
    if (!this.judging || !this.sentKey) return;
    this.epochNow += 1;
    this.judging.setEpoch(this.epochNow, true);
  }

  close(): void {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = null;
    if (this.judging && this.sentKey) this.judging.closeSession();
    this.epochNow += 1;
    this.sentKey = '';
    this.info = null;
    this.index.clear();
  }
}
