// The lane-information strips over and under the picture: per lane its name,
// the enabled gates as dots, the first enabled gate's phase and its three
// scores, and the run's statistics. Cells are built only when what they
// show changes shape; every frame after that only sets widths and texts.
import type { AppController } from '../controller/appController.ts';
import type { SimDiagnostics } from '../results/gateEvents.ts';
import { byId, el } from './dom.ts';
import { setText } from './liveDisplays.ts';

const SCORE_LABELS = ['进', '穿', '出'] as const;

// What the strips read of the tests: a running test's diagnostics and its hits.
export interface StripTests {
  readonly testDiagnostics: SimDiagnostics | null;
  gateHitInTest(gateId: string): boolean;
}

interface Cell {
  lane: number;
  root: HTMLElement;
  gate: HTMLElement;
  dots: HTMLElement[];
  fills: HTMLElement[];
  values: HTMLElement[];
  stats: HTMLElement;
}

const percentOf = (score: number | undefined): number | null =>
  typeof score === 'number' && Number.isFinite(score) && score >= 0 ? Math.round(Math.min(1, score) * 100) : null;

export class LaneInfoStrips {
  private key = '';
  private cells: Cell[] = [];

  constructor(private readonly app: AppController, private readonly tests: () => StripTests | null = () => null) {}

  render(): void {
    const app = this.app;
    const gates = app.enabledGates;
    const lanes = app.laneCount;
    const top = byId('laneInfoTop');
    const bottom = byId('laneInfoBottom');
    if (top.hidden !== (gates.length === 0)) top.hidden = gates.length === 0;
    const bottomHidden = gates.length === 0 || lanes < 4;
    if (bottom.hidden !== bottomHidden) bottom.hidden = bottomHidden;
    const sample = app.isSampleVideo && lanes === 1;
    const key = `${lanes}|${sample ? 'sample' : 'grid'}|${gates.map((g) => `${g.id}:${g.kind}`).join(',')}`;
    if (key !== this.key) {
      this.key = key;
      this.build(lanes, sample, gates.map((g) => ({ label: g.label, kind: g.kind })), top, bottom);
    }
    const first = gates[0];
    const tests = this.tests();
    const testDiag = tests?.testDiagnostics ?? null;
    for (const cell of this.cells) {
      const enabled = app.config.lanes.find((l) => l.lane === cell.lane)?.enabled ?? true;
      cell.root.classList.toggle('disabled', !enabled);
      const diag: SimDiagnostics | null = testDiag ?? (enabled && first ? app.diagnosticsOf(cell.lane, first.id) : null);
      const noSignal = diag?.noSignal ?? false;
      const phase = noSignal ? 'idle' : diag?.phase ?? 'idle';
      if (cell.root.dataset['phase'] !== phase) cell.root.dataset['phase'] = phase;
      const gateText = noSignal ? '无信号' : first?.label ?? '无启用门';
      setText(cell.gate, gateText);
      if (cell.gate.title !== gateText) cell.gate.title = gateText;
      const scores = [diag?.scores.before, diag?.scores.cross, diag?.scores.after];
      for (let i = 0; i < 3; i += 1) {
        const p = noSignal ? null : percentOf(scores[i]);
        const width = `${p ?? 0}%`;
        if (cell.fills[i]!.style.width !== width) cell.fills[i]!.style.width = width;
        setText(cell.values[i]!, p === null ? '—' : `${p}%`);
      }
      this.showStats(cell, first?.id ?? null);
      for (let i = 0; i < cell.dots.length; i += 1) {
        const gate = gates[i]!;
        const tested = tests?.gateHitInTest(gate.id) ?? false;
        const lit = tested || (enabled && app.isGateLit(cell.lane, gate.id));
        cell.dots[i]!.classList.toggle('lit', lit);
        const title = tested ? `${gate.label}：测试命中` : lit ? `${gate.label}：本轮已过` : gate.label;
        if (cell.dots[i]!.title !== title) cell.dots[i]!.title = title;
      }
    }
  }

  private showStats(cell: Cell, gateId: string | null): void {
    const stat = gateId ? this.app.laneGateStat(cell.lane, gateId) : null;
    const hidden = !stat || stat.frames === 0;
    if (cell.stats.hidden !== hidden) cell.stats.hidden = hidden;
    if (!stat || hidden) return;
    let text = `达标 ${stat.qualified} · 进穿 ${stat.entered} · 命中 ${stat.hits}`;
    if (stat.rejected > 0) text += ` · 顺序丢 ${stat.rejected}`;
    if (stat.ceiling > 0) text += ` · 上限否决 ${stat.ceiling}`;
    setText(cell.stats, text);
    const title = `本场 ${stat.frames} 帧：达标 ${stat.qualified} 帧（单帧满足穿门条件）、进入穿门 ${stat.entered} 次、命中 ${stat.hits} 次；`
      + `最高穿门 ${Math.round(stat.bestCross * 100)}%、最大领先 ${Math.round(stat.bestLead * 100)}%`;
    if (cell.stats.title !== title) cell.stats.title = title;
  }

  private build(lanes: number, sample: boolean, gates: { label: string; kind: string }[],
    top: HTMLElement, bottom: HTMLElement): void {
    this.cells = [];
    const topCells: HTMLElement[] = [];
    const bottomCells: HTMLElement[] = [];
    for (let lane = 1; lane <= lanes; lane += 1) {
      const root = el('div', 'lane-info-cell');
      const head = el('div', 'lane-info-head');
      head.append(el('span', 'lane-info-phase'), el('span', 'lane-info-name', sample ? '样本' : `${lane} 号`));
      const dots = gates.map((g, i) => {
        const dot = el('span', 'gate-dot', String(i + 1));
        dot.dataset['kind'] = g.kind;
        dot.title = g.label;
        return dot;
      });
      const gate = el('span', 'lane-info-gate', '—');
      head.append(...dots, gate);
      root.append(head);
      const fills: HTMLElement[] = [];
      const values: HTMLElement[] = [];
      for (const label of SCORE_LABELS) {
        const row = el('div', 'lane-info-row');
        const bar = el('span', 'lane-info-bar');
        const fill = el('span', label === '穿' ? 'lane-info-fill cross' : 'lane-info-fill');
        bar.append(fill);
        const value = el('span', 'lane-info-value', '—');
        row.append(el('span', 'lane-info-label', label), bar, value);
        root.append(row);
        fills.push(fill);
        values.push(value);
      }
      const stats = el('div', 'lane-info-stats');
      stats.hidden = true;
      root.append(stats);
      (lane <= 2 ? topCells : bottomCells).push(root);
      this.cells.push({ lane, root, gate, dots, fills, values, stats });
    }
    top.replaceChildren(...topCells);
    bottom.replaceChildren(...bottomCells);
  }
}
