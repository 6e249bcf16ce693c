// Imported before the page: keeps the page's console notes on how step mode
// and the single-frame grabber reach a file's frames, so the window test can
// report which way they took.
export const stepNotes: string[] = [];
export const grabNotes: string[] = [];
const info = console.info.bind(console);
console.info = (...args: unknown[]): void => {
  const first = args[0];
  if (typeof first === 'string' && first.startsWith('[视频] 逐帧模式')) stepNotes.push(first.slice('[视频] '.length));
  info(...args);
};
const warn = console.warn.bind(console);
console.warn = (...args: unknown[]): void => {
  const first = args[0];
  if (typeof first === 'string' && first.startsWith('[抽帧]')) grabNotes.push(first);
  warn(...args);
};
