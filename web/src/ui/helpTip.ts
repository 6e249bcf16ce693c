// One floating help tip for the whole page, created on first use.
import { el } from './dom.ts';
import { placeHelpTip } from '../common/placement.ts';

let tip: HTMLDivElement | null = null;

export function showHelpTip(anchor: Element, text: string): void {
  if (!tip) {
    tip = el('div', 'help-tip');
    tip.setAttribute('role', 'tooltip');
    document.body.append(tip);
  }
  tip.textContent = text;
  tip.hidden = false;
  const box = anchor.getBoundingClientRect();
  const at = placeHelpTip(box, { width: tip.offsetWidth, height: tip.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight });
  tip.style.left = `${at.x}px`;
  tip.style.top = `${at.y}px`;
}

export function hideHelpTip(): void {
  if (tip) tip.hidden = true;
}
