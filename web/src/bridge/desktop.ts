// The desktop's page object and the one call path to its commands. The
// desktop injects `window.__QUORVEX__` before any page script runs; its
// absence at load time means browser mode for the life of the page.

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  // The question box's own button texts, in place of the stock OK / Cancel.
  okLabel?: string;
  cancelLabel?: string;
}
export interface PageEvent<T> {
  event: string;
  id: number;
  payload: T;
  windowLabel: string;
}
export interface CloseRequest {
  preventDefault(): void;
}
export type Unlisten = () => Promise<void>;

export interface PageWindow {
  label: string;
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  close(): Promise<unknown>;
  destroy(): Promise<unknown>;
  isMaximized(): Promise<boolean>;
  onCloseRequested(handler: (request: CloseRequest) => unknown): Promise<Unlisten>;
  onResized(handler: (event: PageEvent<{ width: number; height: number }>) => unknown): Promise<Unlisten>;
}

export interface QuorvexPage {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  event: {
    listen<T>(name: string, handler: (event: PageEvent<T>) => void): Promise<Unlisten>;
  };
  window: PageWindow;
  app: { getVersion(): Promise<string> };
  // A playable address for a picked or cached file: the web process's own
  // media source opens only files the desktop registered this way.
  media: { url(path: string): Promise<string> };
  // What ended the window's previous web process, told once after the reload.
  webview: { interruption(): Promise<unknown> };
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    message(text: string, options?: MessageOptions): Promise<boolean>;
    ask(text: string, options?: MessageOptions): Promise<boolean>;
    confirm(text: string, options?: MessageOptions): Promise<boolean>;
  };
}

declare global {
  interface Window {
    __QUORVEX__?: QuorvexPage;
  }
}

const pageObject: QuorvexPage | null =
  typeof window !== 'undefined' && window.__QUORVEX__ ? window.__QUORVEX__ : null;

export const IN_DESKTOP: boolean = pageObject !== null;

// The page object; only called on paths that checked IN_DESKTOP.
export function desktop(): QuorvexPage {
  if (!pageObject) throw new Error('浏览器模式没有桌面接口');
  return pageObject;
}

// Rejections of the desktop are plain texts; anything else thrown becomes its message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Calls a desktop command; a rejection arrives as an Error with the host's text unchanged.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await desktop().invoke(name, args)) as T;
  } catch (error) {
    throw new Error(errorText(error));
  }
}
