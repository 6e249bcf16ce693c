// Where the judge log, the debug log and the event exports go: the desktop's
// log-append and text-export commands, or the console and a download in
// browser mode. Writes are chained so each starts after the previous ended,
// and a failed write never stops judging.
import { debugLogFileName } from '../results/debugLog.ts';
import { judgeLogFileName } from '../results/judgeLog.ts';
import { NO_EVENTS_TO_EXPORT, eventExportFileName, type ExportFormat, type GateEventRing } from '../results/eventExport.ts';
import { IN_DESKTOP } from './desktop.ts';
import { appendLogLines, writeTextFile } from './files.ts';

export type LogAppend = (file: string, text: string) => Promise<unknown>;

// Judge log lines, each batch into the file of the day it is written on (a
// run that passes midnight goes on in the next day's file).
export class JudgeLogSink {
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly append: LogAppend = appendLogLines,
    private readonly today: () => Date = () => new Date(),
  ) {}

  write(lines: readonly string[]): Promise<unknown> {
    if (lines.length === 0) return this.chain;
    const text = `${lines.join('\n')}\n`;
    const file = judgeLogFileName(this.today());
    this.chain = this.chain
      .then(() => this.append(file, text))
      .catch((error: unknown) => console.warn('[判定日志] 落盘失败：', error));
    return this.chain;
  }
}

export function appendDebugLog(file: string, text: string): Promise<unknown> {
  if (!IN_DESKTOP) {
    console.info(`[调试日志] ${file}\n${text}`);
    return Promise.resolve();
  }
  return appendLogLines(file, text);
}

export const newDebugLogFileName = (): string => debugLogFileName(new Date());

// The events page's export: the notice text for the user.
export async function exportEvents(ring: GateEventRing, format: ExportFormat): Promise<string> {
  if (ring.list().length === 0) return NO_EVENTS_TO_EXPORT;
  const text = format === 'csv' ? ring.toCsv() : ring.toJson();
  return writeTextFile(eventExportFileName(new Date(), format), text);
}
