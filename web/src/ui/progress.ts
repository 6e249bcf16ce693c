// The track progress dialog. Only its own operation closes it: no close
// button, and Escape leaves it alone. The percentage never goes back within
// one operation.
import { requireElement } from './dom.ts';

const modal = requireElement('#trackProgressModal');
const title = requireElement('#trackProgressModal .dialog-title');
const stage = requireElement('#trackProgressModal .progress-stage');
const fill = requireElement('#trackProgressModal .progress-fill');
const label = requireElement('#trackProgressModal .progress-text');

let percent = 0;

function show(value: number): void {
  percent = value;
  fill.style.width = `${value}%`;
  label.textContent = `${value}%`;
}

export function openProgress(heading: string, text = '准备中…'): void {
  title.textContent = heading;
  stage.textContent = text;
  show(0);
  modal.hidden = false;
}

export function setProgress(value: number, text?: string): void {
  const given = Number.isFinite(value) ? Math.min(100, Math.round(value)) : 0;
  show(Math.max(percent, given));
  if (text !== undefined) stage.textContent = text;
}

export function closeProgress(): void {
  modal.hidden = true;
  show(0);
}
