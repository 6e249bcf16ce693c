// Opening a web address from the page; a failure is told on the status line.
import { errorText } from '../bridge/desktop.ts';
import { openExternalUrl } from '../bridge/openers.ts';
import { setStatus } from './status.ts';

export async function openUrl(url: string): Promise<void> {
  try {
    await openExternalUrl(url);
  } catch (error) {
    setStatus(errorText(error), 'err');
  }
}
