// Imported before the page: keeps the page's console notes on how step mode
// reaches a file's frames, so the window test can report which way it took.
export const stepNotes: string[] = [];
const info = console.info.bind(console);
console.info = (...args: unknown[]): void => {
  const first = args[0];
  if (typeof first === 'string' && first.startsWith('[视频] 逐帧模式')) stepNotes.push(first.slice('[视频] '.length));
  info(...args);
};
