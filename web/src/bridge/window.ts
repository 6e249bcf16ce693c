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
