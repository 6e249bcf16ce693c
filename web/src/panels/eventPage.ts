// The events tab: the accepted passes per lane, newest first, with clearing
// and the CSV / JSON export of the whole log.
import { NO_EVENTS_TO_EXPORT, type ExportFormat } from '../results/eventExport.ts';
import { exportEvents as writeEvents } from '../bridge/judgeLogs.ts';
import type { AppController } from '../controller/appController.ts';
import { helpIcon } from '../ui/blocks.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { button, tag } from './panelKit.ts';

export const EVENTS_PER_LANE = 40;
const EVENTS_HELP = '时刻取「最像穿门的那一帧」，可用参数里的「时刻补偿」整体平移；置信度就是当时的穿门相似度，领先量是它比其它阶段高出的分数。';

export async function exportEvents(app: AppController, format: ExportFormat, ctx: UiContext): Promise<void> {
  if (app.events.list().length === 0) {
    ctx.notify(NO_EVENTS_TO_EXPORT, 'warn');
    return;
  }
  try {
    ctx.notify(await writeEvents(app.events, format), 'ok');
  } catch (error) {
    ctx.notify(error instanceof Error ? error.message : String(error), 'err');
  }
}

export function renderEventPage(page: HTMLElement, ctx: UiContext): void {
  page.replaceChildren();
  const app = ctx.app;
  const log = app.events.list();
  const bar = el('div', 'row');
  bar.append(
    button('清空', 'small ghost', '', () => {
      app.events.clear();
      ctx.refresh();
    }),
    button('导出 CSV', 'small', '', () => void exportEvents(app, 'csv', ctx)),
    button('导出 JSON', 'small', '', () => void exportEvents(app, 'json', ctx)),
  );
  page.append(bar);
  const line = el('div', 'hint-line', `共 ${log.length} 条事件，按通道分开记录（每通道显示最近 ${EVENTS_PER_LANE} 条，导出含全部）。`);
  line.append(helpIcon(EVENTS_HELP));
  page.append(line);
  if (log.length === 0) {
    page.append(el('div', 'empty', '还没有过门事件'));
    return;
  }
  const position = new Map(app.config.gates.map((g, i) => [g.id, i + 1]));
  const lanes = [...new Set(log.map((e) => e.lane))].sort((a, b) => a - b);
  for (const lane of lanes) {
    const passes = log.filter((e) => e.lane === lane);
    const shown = passes.slice(-EVENTS_PER_LANE).reverse();
    const table = el('table', 'event-table');
    const head = el('tr');
    for (const h of ['#', '门', '穿门时刻(ms)', '穿门相似度', '领先量']) head.append(el('th', '', h));
    table.append(head);
    for (const e of shown) {
      const row = el('tr', e.confidence < 0.6 ? 'low' : '');
      const at = position.get(e.gateId);
      const gate = at === undefined ? e.gateLabel : `第${at}门 ${e.gateLabel}`;
      for (const cell of [String(e.seq), gate, String(Math.floor(e.at + 0.5)), e.confidence.toFixed(2), e.r2.toFixed(2)]) {
        row.append(el('td', '', cell));
      }
      table.append(row);
    }
    const block = el('div', 'section');
    block.dataset['lane'] = String(lane);
    block.append(tag(`通道 ${lane} · 共 ${passes.length} 条`), table);
    page.append(block);
  }
}
