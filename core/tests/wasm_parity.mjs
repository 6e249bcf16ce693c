// The wasm half of the parity test: follows a plan of pushes and resets on one
// session and extracts signatures, writing the same files as the native half.
//   node wasm_parity.mjs <module.wasm> <plan.json> <job> <frames.rgba> <results.txt> <sigs.bin>
import { readFileSync, writeFileSync } from 'node:fs';

const [modulePath, planPath, jobPath, framesPath, resultsPath, sigsPath] = process.argv.slice(2);
const plan = JSON.parse(readFileSync(planPath, 'utf8'));
const job = readFileSync(jobPath);
const frames = readFileSync(framesPath);
const frameSize = plan.width * plan.height * 4;
const flat = new Uint8Array(frameSize).fill(0x40);
const pixels = (i) => (i === plan.flat ? flat : frames.subarray(i * frameSize, (i + 1) * frameSize));

const { exports: qx } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(modulePath)), {});
const bytes = () => new Uint8Array(qx.memory.buffer);
const text = (addr, len) => Buffer.from(bytes().subarray(addr, addr + len)).toString('utf8');
const copyIn = (data) => {
  const addr = qx.qx_alloc(data.length);
  bytes().set(data, addr);
  return addr;
};

const jobAddr = copyIn(job);
const h = qx.qx_session_new(jobAddr, job.length);
qx.qx_free(jobAddr, job.length);
if (!h) {
  console.error('the module refused the package');
  process.exit(1);
}
const lines = [text(qx.qx_session_info(h), qx.qx_session_info_len(h))];
// One reusable pixel block, as the page keeps it.
const px = qx.qx_alloc(frameSize);
for (const step of plan.steps) {
  if (step.reset) {
    const r = qx.qx_session_reset(h);
    lines.push(`reset ${r} ${qx.qx_session_result_len(h)}`);
    continue;
  }
  bytes().set(pixels(step.frame), px);
  const n = qx.qx_session_push(h, px, frameSize, plan.width, plan.height, step.t);
  lines.push(text(qx.qx_session_result(h), n));
}
qx.qx_session_free(h);
writeFileSync(resultsPath, lines.join('\n') + '\n');

const out = [];
const grays = [];
const capacity = 100000;
const dst = qx.qx_alloc(capacity * 8);
for (const [frame, x, y, w, hh, cols] of plan.regions) {
  bytes().set(pixels(frame), px);
  const n = qx.qx_extract_signature(px, frameSize, plan.width, plan.height, x, y, w, hh, cols, dst, capacity);
  const gray = bytes().slice(dst, dst + n * 8);
  const count = new Uint8Array(4);
  new DataView(count.buffer).setUint32(0, n, true);
  out.push(count, gray);
  grays.push(gray);
}
for (let i = 0; i + 1 < grays.length; i++) {
  const n = Math.min(grays[i].length, grays[i + 1].length) / 8;
  const a = copyIn(grays[i].subarray(0, n * 8));
  const b = copyIn(grays[i + 1].subarray(0, n * 8));
  const s = new Uint8Array(8);
  new DataView(s.buffer).setFloat64(0, qx.qx_signature_similarity(a, b, n), true);
  out.push(s);
  qx.qx_free(a, n * 8);
  qx.qx_free(b, n * 8);
}
qx.qx_free(dst, capacity * 8);
qx.qx_free(px, frameSize);
writeFileSync(sigsPath, Buffer.concat(out));
