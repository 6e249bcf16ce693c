// Prints how long saving a 6-gate track with 3 sample sets per gate takes in
// the page (document, JSON text, stages), and the pools' delayed save.
import { performance } from 'node:perf_hooks';
import { benchTrack } from './benchTrack.ts';

// The longest stretch between two points where the page could run.
let mark = 0;
let longest = 0;
const yieldTask = (): Promise<void> => {
  const t = performance.now();
  longest = Math.max(longest, t - mark);
  return new Promise((resolve) => setTimeout(() => {
    mark = performance.now();
    resolve();
  }, 0));
};
const { keeper, written } = benchTrack({ yieldTask });

const stages: number[] = [];
let last = 0;
const t0 = performance.now();
last = t0;
const result = await keeper.saveTrack('bench', () => {
  const t = performance.now();
  stages.push(t - last);
  last = t;
});
const saveMs = performance.now() - t0;
const a0 = performance.now();
mark = a0;
longest = 0;
await keeper.persistSamplePool();
const autosaveMs = performance.now() - a0;
longest = Math.max(longest, performance.now() - mark);
console.log(`track save, 6 gates x 3 sets (${(written() / 1048576).toFixed(1)} MB): ${saveMs.toFixed(1)} ms` +
  `, longest stage ${Math.max(...stages).toFixed(1)} ms${result.error ? `, failed: ${result.error}` : ''}`);
console.log(`pool autosave: ${autosaveMs.toFixed(1)} ms in all, longest page task ${longest.toFixed(1)} ms`);
