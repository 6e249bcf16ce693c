// The status line: every notice of the page goes through here. Anything but
// an error falls back to "就绪" after a while; an error stays until the next
// notice.
import type { StatusLevel } from '../common/statusLevel.ts';
import { byId } from './dom.ts';


const REVERT_MS = 5000;
const READY = '就绪';
let revertTimer: ReturnType<typeof setTimeout> | null = null;
let level: StatusLevel = 'info';
let unsavedLine = false;

function show(text: string, shown: StatusLevel): void {
  const line = byId('statusText');
  line.textContent = text;
  line.classList.remove('ok', 'warn', 'err');
  if (shown !== 'info') line.classList.add(shown);
  level = shown;
}

function cancelRevert(): void {
  if (revertTimer !== null) clearTimeout(revertTimer);
  revertTimer = null;
}

export function setStatus(text: string, shown: StatusLevel = 'info'): void {
  cancelRevert();
  unsavedLine = false;
  show(text, shown);
  if (shown !== 'err') {
    revertTimer = setTimeout(() => {
      revertTimer = null;
      show(READY, 'info');
    }, REVERT_MS);
  }
}

// The standing reminder of unsaved track changes: it never covers a notice
// still waiting to revert nor an error, and leaves by itself once the
// changes are saved.
export function showUnsavedLine(dirty: boolean, text: string): void {
  if (revertTimer !== null) return;
  if (dirty && !unsavedLine && level !== 'err') {
    show(text, 'warn');
    unsavedLine = true;
  } else if (!dirty && unsavedLine) {
    unsavedLine = false;
    show(READY, 'info');
  }
}
