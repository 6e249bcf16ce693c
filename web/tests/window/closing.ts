// The whole page in the window tests, with one seam: its track counts as
// edited and unsaved, and the page reports when the unsaved-changes dialog
// opens or goes and where its buttons sit, so the test can click them as a user.
import { invoke } from '../../src/bridge/desktop.ts';
import { trackState } from '../../src/main.ts';

trackState.hasUnsavedChanges = () => true;

function report(value: unknown): void {
  void invoke('test_report', { text: JSON.stringify(value) });
}

function centre(id: string): { x: number; y: number } {
  const r = document.getElementById(id)!.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

const modal = document.getElementById('dirtyModal')!;
new MutationObserver(() => {
  if (modal.hidden) {
    report({ event: 'dismissed' });
    return;
  }
  // Reported once painted, so a screenshot taken then shows the dialog.
  requestAnimationFrame(() => requestAnimationFrame(() => report({
    event: 'asked',
    title: modal.querySelector('.dialog-title')?.textContent ?? '',
    text: modal.querySelector('.dialog-text')?.textContent ?? '',
    discard: centre('dirtyDiscard'),
  })));
}).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
// Ready once start-up has wired the window buttons and set the ready text.
const status = document.getElementById('statusText')!;
const started = new MutationObserver(() => {
  if (!status.textContent?.startsWith('就绪')) return;
  started.disconnect();
  report({ event: 'ready', close: centre('winClose') });
});
started.observe(status, { childList: true, characterData: true, subtree: true });
