// Building blocks of the panel renderers: each call returns a new element.
import { el } from './dom.ts';
import { hideHelpTip, showHelpTip } from './helpTip.ts';

export function section(title: string, ...children: Node[]): HTMLElement {
  const card = el('section', 'section');
  const body = el('div', 'section-body');
  body.append(...children);
  card.append(el('div', 'section-head', title), body);
  return card;
}

export function labeledRow(label: string, ...controls: Node[]): HTMLElement {
  const row = el('div', 'row');
  row.append(el('span', 'row-label', label), ...controls);
  return row;
}

export function paramGroup(title: string, hint = ''): HTMLElement {
  const group = el('div', 'param-group', title);
  if (hint !== '') group.append(el('span', 'hint', ` · ${hint}`));
  return group;
}

export function helpIcon(text: string): HTMLElement {
  const icon = el('span', 'help-icon', '?');
  icon.tabIndex = 0;
  icon.setAttribute('role', 'note');
  icon.setAttribute('aria-label', text);
  const show = () => showHelpTip(icon, text);
  icon.addEventListener('pointerenter', show);
  icon.addEventListener('focus', show);
  icon.addEventListener('pointerleave', hideHelpTip);
  icon.addEventListener('blur', hideHelpTip);
  return icon;
}

export function helpRow(label: string, help: string, ...controls: Node[]): HTMLElement {
  const row = el('div', 'row');
  row.append(el('span', 'row-label', label), helpIcon(help), ...controls);
  return row;
}

export interface NumberBounds {
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
}

export function roundTo4(value: number): string {
  return String(Number(value.toFixed(4)));
}

// A committed entry as the editor takes it: null for a non-number (ignored),
// else the value clamped to the bounds.
export function readNumberEntry(text: string, bounds: NumberBounds): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  let clamped = value;
  if (bounds.min !== undefined && clamped < bounds.min) clamped = bounds.min;
  if (bounds.max !== undefined && clamped > bounds.max) clamped = bounds.max;
  return clamped;
}

export function numberInput(value: number, bounds: NumberBounds, onChange: (value: number) => void): HTMLElement {
  const row = el('div', 'row');
  const field = el('input');
  field.type = 'number';
  field.value = roundTo4(value);
  if (bounds.min !== undefined) field.min = String(bounds.min);
  if (bounds.max !== undefined) field.max = String(bounds.max);
  if (bounds.step !== undefined) field.step = String(bounds.step);
  field.addEventListener('change', () => {
    const next = readNumberEntry(field.value, bounds);
    if (next === null) return;
    field.value = roundTo4(next);
    onChange(next);
  });
  row.append(field);
  if (bounds.unit) row.append(el('span', 'unit', bounds.unit));
  return row;
}
