// The wasm figure of the job benchmark: one qx_session_push of a 1920 × 1080
// frame through the package qx_job_bench wrote (4 lanes × 6 gates), including
// the result text. The native figure of the same job is qx_job_bench's.
//   node core/wasm/bench.mjs <qx_core.wasm> <job.qxjb> [pushes]
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const [modulePath, jobPath, countArg] = process.argv.slice(2);
if (!modulePath || !jobPath) {
  console.error('usage: node bench.mjs <qx_core.wasm> <job.qxjb> [pushes]');
  process.exit(2);
}
const pushes = Number(countArg ?? 200);
const { exports: qx } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(modulePath)), {});
const bytes = () => new Uint8Array(qx.memory.buffer);

const job = readFileSync(jobPath);
const jobAddr = qx.qx_alloc(job.length);
bytes().set(job, jobAddr);
const h = qx.qx_session_new(jobAddr, job.length);
qx.qx_free(jobAddr, job.length);
if (!h) {
  console.error('the module refused the package');
  process.exit(1);
}

// The picture qx_job_bench draws.
const W = 1920, H = 1080;
const px = qx.qx_alloc(W * H * 4);
{
  const view = bytes().subarray(px, px + W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const v = (((x >> 3) * 3 + (y >> 3) * 2) % 200) + 20;
      view[i] = v;
      view[i + 1] = v >> 1;
      view[i + 2] = 255 - v;
      view[i + 3] = 255;
    }
}

let t = 0;
const push = () => {
  const n = qx.qx_session_push(h, px, W * H * 4, W, H, t);
  t += 16.7;
  if (!n) throw new Error('push refused');
};
// Warm-up: the first push prepares the templates, the next ones let the
// engine tier up.
for (let i = 0; i < 30; i++) push();
const times = [];
for (let i = 0; i < pushes; i++) {
  const start = performance.now();
  push();
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
const mean = times.reduce((a, b) => a + b, 0) / times.length;
console.log(`wasm qx_session_push 1920x1080, 4 lanes x 6 gates: mean ${mean.toFixed(3)} ms, ` +
  `median ${times[times.length >> 1].toFixed(3)} ms, fastest ${times[0].toFixed(3)} ms over ${pushes} pushes ` +
  '(the fastest is the steadiest figure on a loaded machine); ' +
  `module memory ${(qx.memory.buffer.byteLength / 1048576).toFixed(0)} MiB`);
qx.qx_free(px, W * H * 4);
qx.qx_session_free(h);
