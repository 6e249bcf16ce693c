// The last accepted passes of the session, for the events page and its CSV
// and JSON exports.
import { fileStamp } from '../common/format.ts';
import type { GateEvent } from './gateEvents.ts';

export const EVENT_RING_LIMIT = 500;
export const NO_EVENTS_TO_EXPORT = '没有事件可导出';
export const EVENT_CSV_HEADER = '序号,通道,门编号,门名称,门类型,穿越时刻(ms),检测帧时刻(ms),置信度,门框宽度,拟合R2,样本数';

// The fields of an accepted pass that the exports write.
export type ExportedEvent = Omit<GateEvent, 'clock'>;

export type ExportFormat = 'csv' | 'json';

export const eventExportFileName = (date: Date, format: ExportFormat): string =>
  `quorvex-events-${fileStamp(date)}.${format}`;

// A field holding a comma, a double quote or a line break is quoted, its
// quotes doubled, so a gate label of the user's never shifts the columns.
export function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const fixed = (v: number, digits: number): string => (Number.isFinite(v) ? v.toFixed(digits) : '');

export class GateEventRing<E extends ExportedEvent = ExportedEvent> {
  private items: E[] = [];

  push(event: E): void {
    this.items.push(event);
    if (this.items.length > EVENT_RING_LIMIT) this.items.splice(0, this.items.length - EVENT_RING_LIMIT);
  }

  list(): readonly E[] {
    return this.items;
  }

  clear(): void {
    this.items = [];
  }

  toCsv(): string {
    const rows = this.items.map((e) =>
      [
        String(e.seq), String(e.lane), e.gateId, e.gateLabel, e.gateKind, fixed(e.at, 1), fixed(e.detectedAt, 1),
        fixed(e.confidence, 3), fixed(e.width, 3), fixed(e.r2, 3), String(e.samples),
      ].map(csvField).join(','));
    return [EVENT_CSV_HEADER, ...rows].join('\r\n');
  }

  toJson(): string {
    const out = this.items.map((e) => ({
      seq: e.seq, lane: e.lane, gateId: e.gateId, gateLabel: e.gateLabel, gateKind: e.gateKind, at: e.at,
      detectedAt: e.detectedAt, confidence: e.confidence, width: e.width, r2: e.r2, samples: e.samples,
      scores: { before: e.scores.before, cross: e.scores.cross, after: e.scores.after }, via: e.via, source: e.source,
    }));
    return JSON.stringify(out, null, 2);
  }
}
