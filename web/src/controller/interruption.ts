// A judging run the web process took down with it: the run is marked in local
// storage while it lasts, and the reload after a web-process end says when it
// stopped and closes its judge log with an "interrupted" line. What the run
// judged before that is already in the log, written as the passes came.
import { JudgeLogSink } from '../bridge/judgeLogs.ts';
import { localStore } from '../bridge/storage.ts';
import { takeWebProcessEnd } from '../bridge/window.ts';
import type { StatusLevel } from '../common/statusLevel.ts';

export const JUDGING_RUN_KEY = 'quorvex.judging-run';

export function markJudgingRun(runId: string | null): void {
  try {
    if (runId) localStore().setItem(JUDGING_RUN_KEY, runId);
    else localStore().removeItem(JUDGING_RUN_KEY);
  } catch {
    // Without storage a later reload cannot name the run; judging goes on.
  }
}

const two = (n: number): string => String(n).padStart(2, '0');
const clockText = (d: Date): string => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

export const interruptedRunNotice = (at: Date): string =>
  `判定在 ${clockText(at)} 中断：网页进程意外退出，页面已重新载入；中断前的过门已写进判定日志`;
export const webProcessEndNotice = (at: Date): string => `网页进程在 ${clockText(at)} 意外退出，页面已重新载入`;

function takeRunMark(): string | null {
  try {
    const id = localStore().getItem(JUDGING_RUN_KEY);
    localStore().removeItem(JUDGING_RUN_KEY);
    return id;
  } catch {
    return null;
  }
}

export async function reportInterruption(notify: (text: string, level: StatusLevel) => void,
  sink: JudgeLogSink = new JudgeLogSink()): Promise<void> {
  const end = await takeWebProcessEnd();
  const run = takeRunMark();
  if (!end) return;
  const at = new Date(end.at);
  if (!run) {
    notify(webProcessEndNotice(at), 'warn');
    return;
  }
  notify(interruptedRunNotice(at), 'err');
  await sink.write([JSON.stringify({ v: 1, kind: 'interrupted', at: at.toISOString(), run, reason: end.reason })]);
}
