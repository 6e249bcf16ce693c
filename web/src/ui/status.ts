// The status line: every notice of the page goes through here. Anything but
// an error falls back to "就绪" after a while; an error stays until the next
// notice.
import { byId } from './dom.ts';

export type StatusLevel = 'info' | 'ok' | 'warn' | 'err';

const REVERT_MS = 5000;
const READY = '就绪';
let revertTimer: ReturnType<typeof setTimeout> | null = null;

function show(text: string, level: StatusLevel): void {
  const line = byId('statusText');
  line.textContent = text;
  line.classList.remove('ok', 'warn', 'err');
  if (level !== 'info') line.classList.add(level);
}

export function setStatus(text: string, level: StatusLevel = 'info'): void {
  if (revertTimer !== null) clearTimeout(revertTimer);
  revertTimer = null;
  show(text, level);
  if (level !== 'err') {
    revertTimer = setTimeout(() => {
      revertTimer = null;
      show(READY, 'info');
    }, REVERT_MS);
  }
}
