// Small pieces shared by the side-panel pages.
import { el } from '../ui/dom.ts';

export function button(text: string, className: string, title: string, onClick: () => void): HTMLButtonElement {
  const b = el('button', `btn ${className}`.trim(), text);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

export function tag(text: string, className = ''): HTMLElement {
  return el('span', `pill ${className}`.trim(), text);
}

export function checkBox(checked: boolean, onChange: (on: boolean) => void): HTMLInputElement {
  const box = el('input');
  box.type = 'checkbox';
  box.checked = checked;
  box.addEventListener('change', () => onChange(box.checked));
  return box;
}

export function choiceSelect<V extends string>(className: string, values: readonly V[], labels: Record<V, string>, selected: string): HTMLSelectElement {
  const select = el('select', className);
  for (const value of values) {
    const option = el('option', '', labels[value]);
    option.value = value;
    option.selected = value === selected;
    select.append(option);
  }
  return select;
}

// A page is rebuilt from scratch; while the user is typing in one of its
// fields the rebuild waits until focus leaves the page, so the entry survives.
const pending = new WeakSet<HTMLElement>();

function typingInside(page: HTMLElement): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !page.contains(active)) return false;
  if (active instanceof HTMLTextAreaElement) return true;
  return active instanceof HTMLInputElement && active.type !== 'checkbox' && active.type !== 'radio' && active.type !== 'button';
}

export function renderWhenIdle(page: HTMLElement, render: () => void): void {
  if (!typingInside(page)) {
    render();
    return;
  }
  if (pending.has(page)) return;
  pending.add(page);
  const later = (): void => {
    if (typingInside(page)) return;
    page.removeEventListener('focusout', onLeave);
    pending.delete(page);
    render();
  };
  const onLeave = (): void => void setTimeout(later, 0);
  page.addEventListener('focusout', onLeave);
}

// Ids the pages give their own controls, beside the page's fixed elements.
export const PANEL_ID = /^(?:gateLaps|raceOpenBtn|raceTestBtn|raceReplayBtn|raceCloseBtn|gateSaveBtn|openSampleVideo|laneSplit[14]|laneStat\d+_\d+)$/;
