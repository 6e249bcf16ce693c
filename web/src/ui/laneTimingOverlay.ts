// Per lane, over that lane's part of the video picture: the running clock,
// one row per lap and the total. Called every animation frame, so cells are
// rebuilt only when the lanes or the lap count change and texts are written
// only when they differ.
import { LANE_STATUS_LABELS, formatLapTime, formatRaceClock } from '../common/laneTiming.ts';
import type { LaneTimingView } from '../common/laneTiming.ts';
import type { LaneRect } from '../common/previewLayout.ts';
import { el } from './dom.ts';

interface LapRow {
  root: HTMLElement;
  time: HTMLElement;
}

interface Cell {
  root: HTMLElement;
  clock: HTMLElement;
  laps: HTMLElement;
  total: HTMLElement;
  note: HTMLElement;
  rows: LapRow[];
  rowsFor: number;
}

function setText(node: HTMLElement, value: string): void {
  if (node.textContent !== value) node.textContent = value;
}

function setClasses(node: HTMLElement, base: string, extra: readonly string[]): void {
  const value = [base, ...extra].join(' ');
  if (node.className !== value) node.className = value;
}

export class LaneTimingOverlay {
  private readonly host: HTMLElement;
  private cells = new Map<number, Cell>();
  private builtFor = '';

  constructor(host: HTMLElement) {
    this.host = host;
  }

  update(rects: readonly LaneRect[], views: readonly LaneTimingView[]): void {
    const lanes = rects.map((r) => r.lane).join(',');
    if (lanes !== this.builtFor) this.rebuild(rects);
    for (const rect of rects) {
      const cell = this.cells.get(rect.lane);
      if (!cell) continue;
      const style = cell.root.style;
      style.left = `${Math.round(rect.x)}px`;
      style.top = `${Math.round(rect.y)}px`;
      style.width = `${Math.round(rect.w)}px`;
      style.height = `${Math.round(rect.h)}px`;
      const view = views.find((v) => v.lane === rect.lane);
      cell.root.hidden = !view;
      if (view) this.draw(cell, view);
    }
  }

  clear(): void {
    this.host.replaceChildren();
    this.cells.clear();
    this.builtFor = '';
  }

  private rebuild(rects: readonly LaneRect[]): void {
    this.clear();
    for (const rect of rects) {
      const root = el('div', 'lane-timing');
      root.dataset['lane'] = String(rect.lane);
      const cell: Cell = {
        root,
        clock: el('div', 'lane-timing-clock', formatRaceClock(0)),
        laps: el('div', 'lane-timing-laps'),
        total: el('div', 'lane-timing-total'),
        note: el('div', 'lane-timing-note'),
        rows: [],
        rowsFor: -1,
      };
      cell.note.hidden = true;
      root.append(cell.clock, cell.laps, cell.total, cell.note);
      this.host.append(root);
      this.cells.set(rect.lane, cell);
    }
    this.builtFor = rects.map((r) => r.lane).join(',');
  }

  private draw(cell: Cell, view: LaneTimingView): void {
    if (cell.root.dataset['status'] !== view.status) cell.root.dataset['status'] = view.status;
    const last = view.laps[view.laps.length - 1] ?? 0;
    const clock = view.status === 'running' ? view.currentLapMs : view.status === 'finished' ? last : 0;
    setText(cell.clock, formatRaceClock(clock));
    const count = Math.max(1, view.lapCount);
    if (cell.rowsFor !== count) {
      cell.rows = [];
      cell.laps.replaceChildren();
      for (let i = 1; i <= count; i++) {
        const root = el('div', 'lane-lap');
        const time = el('span', 'lane-lap-time', '--.---');
        root.append(el('span', 'lane-lap-no', `[L${i}]`), time);
        cell.laps.append(root);
        cell.rows.push({ root, time });
      }
      cell.rowsFor = count;
    }
    cell.rows.forEach((row, i) => {
      const lap = view.laps[i];
      const extra: string[] = [];
      let shown = '--.---';
      if (lap !== undefined) {
        shown = formatLapTime(lap);
        if (lap === view.bestLapMs) extra.push('best');
      } else if (i === view.laps.length && view.status === 'running') {
        shown = formatLapTime(view.currentLapMs);
        extra.push('current');
      } else if (i === view.laps.length && view.status === 'aborted') {
        shown = 'DNF';
        extra.push('dnf');
      } else {
        extra.push('empty');
      }
      setText(row.time, shown);
      setClasses(row.root, 'lane-lap', extra);
    });
    setText(cell.total, `总 ${formatRaceClock(view.totalMs)}`);
    setText(cell.note, view.note ?? '');
    if (cell.note.hidden !== !view.note) cell.note.hidden = !view.note;
    const title = `${LANE_STATUS_LABELS[view.status]} · 目标 ${view.lapCount} 圈`;
    if (cell.root.title !== title) cell.root.title = title;
  }
}
