// Lets the browser paint the last progress state before heavy work goes on.
// A hidden window gets no animation frames, so a timer bounds the wait.
const FALLBACK_MS = 32;

export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, FALLBACK_MS);
    requestAnimationFrame(() => requestAnimationFrame(finish));
  });
}
