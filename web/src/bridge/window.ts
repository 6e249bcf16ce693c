// The desktop window, the program version and native message boxes.
import { IN_DESKTOP, desktop } from './desktop.ts';
import type { CloseRequest, MessageOptions, PageEvent, Unlisten } from './desktop.ts';

export async function appVersion(): Promise<string | null> {
  if (!IN_DESKTOP) return null;
  return desktop().app.getVersion();
}

export const minimizeWindow = () => desktop().window.minimize();
export const toggleMaximizeWindow = () => desktop().window.toggleMaximize();
export const isWindowMaximized = () => desktop().window.isMaximized();
export const closeWindow = () => desktop().window.close();
export const destroyWindow = () => desktop().window.destroy();

export function onWindowCloseRequested(handler: (request: CloseRequest) => unknown): Promise<Unlisten> {
  return desktop().window.onCloseRequested(handler);
}

export function onWindowResized(handler: () => void): Promise<Unlisten> {
  return desktop().window.onResized(() => handler());
}

export function listenDesktopEvent<T>(name: string, handler: (event: PageEvent<T>) => void): Promise<Unlisten> {
  return desktop().event.listen<T>(name, handler);
}

// The native question box; false in browser mode, where the page asks nothing natively.
export async function askQuestion(text: string, options: MessageOptions): Promise<boolean> {
  if (!IN_DESKTOP) return false;
  return desktop().dialog.ask(text, options);
}

// The native question box with the framework's OK / Cancel buttons, the
// closest stock set to an accept-or-decline question; false in browser mode.
export async function confirmQuestion(text: string, options: MessageOptions): Promise<boolean> {
  if (!IN_DESKTOP) return false;
  return desktop().dialog.confirm(text, options);
}

export interface WebProcessEnd {
  at: number; // ms since the epoch
  reason: string;
}

// The end of the page's previous web process when this load is the reload
// after it; null otherwise and in browser mode.
export async function takeWebProcessEnd(): Promise<WebProcessEnd | null> {
  if (!IN_DESKTOP) return null;
  // A desktop without the call has nothing to tell.
  const webview = (desktop() as Partial<ReturnType<typeof desktop>>).webview;
  if (!webview) return null;
  const end = (await webview.interruption()) as Partial<WebProcessEnd> | null;
  if (!end || typeof end.at !== 'number' || !Number.isFinite(end.at)) return null;
  return { at: end.at, reason: typeof end.reason === 'string' ? end.reason : '' };
}
