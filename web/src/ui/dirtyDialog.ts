// The unsaved-changes guard: an action that would lose track changes waits
// in the dialog until the user saves, discards or cancels.
import { errorText } from '../bridge/desktop.ts';
import { byId, requireElement } from './dom.ts';
import { setStatus } from './status.ts';
import type { TrackState } from './uiContext.ts';

type PendingAction = () => void | Promise<void>;
let pendingAction: PendingAction | null = null;

export function confirmDiscard(track: TrackState, text: string, action: PendingAction): void {
  if (!track.hasUnsavedChanges()) {
    void runAction(action);
    return;
  }
  pendingAction = action;
  const modal = byId('dirtyModal');
  requireElement('.dialog-text', modal).textContent = text;
  const name = track.trackName();
  requireElement('.dialog-foot-hint', modal).textContent = name
    ? `「保存」会覆盖 ${name}.race`
    : '还没有赛道文件：「保存」需要先起个名字';
  modal.hidden = false;
}

async function runAction(action: PendingAction): Promise<void> {
  try {
    await action();
  } catch (error) {
    setStatus(`操作失败：${errorText(error)}`, 'err');
  }
}

export function closeDirtyDialog(): void {
  byId('dirtyModal').hidden = true;
  pendingAction = null;
}

function runPendingAction(): void {
  byId('dirtyModal').hidden = true;
  const action = pendingAction;
  pendingAction = null;
  if (action) setTimeout(() => void runAction(action), 0);
}

export function wireDirtyDialog(track: TrackState): void {
  const modal = byId('dirtyModal');
  requireElement('.dialog-close', modal).addEventListener('click', closeDirtyDialog);
  byId('dirtyCancel').addEventListener('click', closeDirtyDialog);
  modal.addEventListener('click', (event) => {
    if (event.target === modal) closeDirtyDialog();
  });
  byId('dirtyDiscard').addEventListener('click', runPendingAction);
  byId('dirtySave').addEventListener('click', async () => {
    if (!track.trackName()) {
      closeDirtyDialog();
      track.openSaveAs('');
      setStatus('起个名字保存后，再执行刚才的操作', 'warn');
      return;
    }
    if (await track.save()) runPendingAction();
  });
}
