// How a notice is shown: plain, done, a warning or an error (which stays until
// the next notice).
export type StatusLevel = 'info' | 'ok' | 'warn' | 'err';
