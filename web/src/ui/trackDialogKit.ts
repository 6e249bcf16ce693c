// What the track dialogs share: what they need from the page, the modal
// frame each sits in, and the name field of saving and renaming.
import type { TrackSummary } from '../bridge/tracks.ts';
import type { StatusLevel } from '../common/statusLevel.ts';
import { sanitizeTrackName, trackFileKey, type TrackKeeper } from '../tracks/trackKeeper.ts';
import { byId, el, requireElement } from './dom.ts';

export interface TrackDialogDeps {
  keeper: TrackKeeper;
  dataDir: () => string;
  inDesktop: boolean;
  isRacing(): boolean;
  hasUnsavedChanges(): boolean;
  confirmDiscard(text: string, action: () => void | Promise<void>): void;
  notify(text: string, level?: StatusLevel): void;
  refresh(): void;
  clearSamplingGate(): void;
  openNewTrackPrompt(): void;
}

export interface Modal {
  root: HTMLElement;
  body: HTMLElement;
  hint: HTMLElement;
  actions: HTMLElement;
}

export function modal(id: string, onClose: () => void): Modal {
  const root = byId(id);
  requireElement('.dialog-close', root).addEventListener('click', onClose);
  root.addEventListener('click', (event) => {
    if (event.target === root) onClose();
  });
  return {
    root,
    body: requireElement('.dialog-body', root),
    hint: requireElement('.dialog-foot-hint', root),
    actions: requireElement('.dialog-actions', root),
  };
}

export function button(text: string, className: string, onClick: () => void, title?: string): HTMLButtonElement {
  const b = el('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

// A name field whose Enter submits and whose error line sits under it.
export function nameField(value: string, submit: () => void): { wrap: HTMLElement; input: HTMLInputElement; error: HTMLElement } {
  const wrap = el('label', 'dialog-field');
  const input = el('input');
  input.type = 'text';
  input.value = value;
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submit();
    }
  });
  const error = el('div', 'hint-line err');
  error.hidden = true;
  wrap.append(el('span', '', '赛道名'), input);
  const box = el('div');
  box.append(wrap, error);
  return { wrap: box, input, error };
}

export const showError = (line: HTMLElement, text: string): void => {
  line.textContent = text;
  line.hidden = false;
};

// The current track's file, by the store's own name rule.
export function isCurrentTrack(keeper: TrackKeeper, row: TrackSummary): boolean {
  const name = keeper.trackName.trim();
  return name !== '' && sanitizeTrackName(name) === trackFileKey(row);
}
