// Edge cases of the judge core module's exports, run in node on the built
// module. The package holds one gate whose only cross template is frame 0.
//   node wasm_edges.mjs <module.wasm> <job> <frames.rgba> <width> <height>
import { readFileSync } from 'node:fs';

const [modulePath, jobPath, framesPath, widthArg, heightArg] = process.argv.slice(2);
const W = Number(widthArg), H = Number(heightArg);
const job = readFileSync(jobPath);
const frame0 = readFileSync(framesPath).subarray(0, W * H * 4);

const { exports: qx } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(modulePath)), {});
const bytes = () => new Uint8Array(qx.memory.buffer);
const decoder = new TextDecoder('utf-8', { fatal: true });
const text = (addr, len) => decoder.decode(bytes().slice(addr, addr + len));
const result = (h) => text(qx.qx_session_result(h), qx.qx_session_result_len(h));
const copyIn = (data) => {
  const addr = qx.qx_alloc(data.length);
  bytes().set(data, addr);
  return addr;
};

let failures = 0;
const check = (ok, what) => {
  if (!ok) {
    failures++;
    console.error(`FAIL: ${what}`);
  }
};

const jobAddr = copyIn(job);
const open = () => qx.qx_session_new(jobAddr, job.length);

// Handles count from 1 and freed slots are taken first.
{
  const a = open(), b = open();
  check(a === 1 && b === 2, `first handles 1 and 2, got ${a} and ${b}`);
  qx.qx_session_free(a);
  const c = open(), d = open();
  check(c === 1 && d === 3, `after freeing 1: handles 1 and 3, got ${c} and ${d}`);
  for (const x of [b, c, d]) qx.qx_session_free(x);
  for (const x of [b, 0, 999]) qx.qx_session_free(x);
}

// Refused packages.
{
  const cut = copyIn(job.subarray(0, job.length - 1));
  check(qx.qx_session_new(cut, job.length - 1) === 0, 'a package one byte short is refused');
  const v3 = Buffer.from(job);
  v3[4] = 3;
  const v3Addr = copyIn(v3);
  check(qx.qx_session_new(v3Addr, v3.length) === 0, 'a version 3 package is refused');
  check(qx.qx_session_new(0, job.length) === 0, 'job address 0 is refused');
  check(qx.qx_session_new(jobAddr, 0) === 0, 'job length 0 is refused');
  check(qx.qx_session_new(0xfffffff0, 64) === 0, 'a package past the end of memory is refused');
  qx.qx_free(cut, job.length - 1);
  qx.qx_free(v3Addr, v3.length);
}

const h = open();
check(h === 1, `a new session after freeing all takes handle 1, got ${h}`);
const info = JSON.parse(text(qx.qx_session_info(h), qx.qx_session_info_len(h)));
check(info.gates.length === 1 && info.gates[0].label === '起点', 'the info text carries the gate and its label');
check(qx.qx_session_gate_count(h) === 1, 'one gate');
check(qx.qx_session_result_len(h) === 0, 'no result before the first push');

// Refused pushes keep the previous result readable.
const px = copyIn(frame0);
const len = qx.qx_session_push(h, px, frame0.length, W, H, 0);
check(len > 0, 'a push returns the result length');
const first = result(h);
check(first.length > 0 && JSON.parse(first).frames[0].phase === 'approaching', 'the first push starts an approach');
const refused = [
  ['pixel address 0', [h, 0, frame0.length, W, H]],
  ['width 0', [h, px, frame0.length, 0, H]],
  ['height 0', [h, px, frame0.length, W, 0]],
  ['one byte short', [h, px, frame0.length - 1, W, H]],
  ['area of 2^30', [h, px, 0xffffffff, 32768, 32768]],
  ['area whose 32-bit product wraps to 0', [h, px, 0xffffffff, 65536, 65536]],
  ['pixels past the end of memory', [h, 0xffff0000, 0xffff, 64, 64]],
  ['handle 0', [0, px, frame0.length, W, H]],
  ['handle never given out', [9, px, frame0.length, W, H]],
];
for (const [name, args] of refused) {
  check(qx.qx_session_push(...args, 500) === 0, `push refused: ${name}`);
  check(result(h) === first, `previous result kept: ${name}`);
}

// The pass, a reset, and the next pass continues the numbering.
qx.qx_session_push(h, px, frame0.length, W, H, 1200);
const passed = JSON.parse(result(h));
check(passed.events.length === 1 && passed.events[0].seq === 1, 'the first pass has seq 1');
check(qx.qx_session_reset(h) === 1, 'reset answers 1');
check(qx.qx_session_result_len(h) === 0, 'no result after a reset');
qx.qx_session_push(h, px, frame0.length, W, H, 1300);
qx.qx_session_push(h, px, frame0.length, W, H, 2500);
const again = JSON.parse(result(h));
check(again.events.length === 1 && again.events[0].seq === 2, 'after the reset the next pass has seq 2');
check(qx.qx_session_reset(0) === 0 && qx.qx_session_reset(5) === 0, 'reset of no session answers 0');

// A 4K frame after a small one: memory grows, old views are detached, the
// result is read through a fresh view.
{
  const oldView = new Uint8Array(qx.memory.buffer);
  const oldSize = qx.memory.buffer.byteLength;
  const bw = 3840, bh = 2160;
  const big = qx.qx_alloc(bw * bh * 4);
  check(qx.memory.buffer.byteLength > oldSize, 'memory grew for the 4K block');
  check(oldView.byteLength === 0, 'views taken before the growth are detached');
  const view = bytes().subarray(big, big + bw * bh * 4);
  for (let y = 0; y < bh; y++) view.set(frame0.subarray((y % H) * W * 4, (y % H + 1) * W * 4), y * bw * 4);
  const n = qx.qx_session_push(h, big, bw * bh * 4, bw, bh, 5000);
  check(n > 0 && JSON.parse(result(h)).frames.length === 1, 'a 4K push gives a result');
  qx.qx_free(big, bw * bh * 4);
  check(qx.qx_session_push(h, px, frame0.length, W, H, 5033) > 0, 'a small frame after the 4K one');
}

// Signatures: nothing is written when the output is too small.
{
  const cap = 32 * 18;
  const out = qx.qx_alloc((cap + 1) * 8);
  bytes().fill(0xab, out, out + (cap + 1) * 8);
  check(qx.qx_extract_signature(px, frame0.length, W, H, 0, 0, W, H, 32, out, cap - 1) === 0,
    'capacity one short gives 0');
  check(bytes().subarray(out, out + (cap + 1) * 8).every((b) => b === 0xab), 'nothing written when it does not fit');
  check(qx.qx_extract_signature(px, frame0.length, W, H, 0, 0, W, H, 32, out, cap) === cap, '32 x 18 values');
  check(bytes().subarray(out + cap * 8, out + (cap + 1) * 8).every((b) => b === 0xab), 'no value past the grid');
  check(qx.qx_extract_signature(px, frame0.length - 1, W, H, 0, 0, W, H, 32, out, cap) === 0, 'short pixels give 0');
  check(qx.qx_extract_signature(px, frame0.length, W, H, 0, 0, W, H, 32, 0, cap) === 0, 'output address 0 gives 0');
  const sim = qx.qx_signature_similarity(out, out, cap);
  check(Math.abs(sim - 1) < 1e-9, `a signature is similar to itself (${sim})`);
  check(qx.qx_signature_similarity(0, out, cap) === 0 && qx.qx_signature_similarity(out, out, 0) === 0,
    'similarity of nothing is 0');
  qx.qx_free(out, (cap + 1) * 8);
}

// A freed handle answers 0 everywhere.
qx.qx_session_free(h);
check(qx.qx_session_push(h, px, frame0.length, W, H, 6000) === 0, 'push on a freed handle');
check(qx.qx_session_result(h) === 0 && qx.qx_session_result_len(h) === 0, 'result of a freed handle');
check(qx.qx_session_info(h) === 0 && qx.qx_session_info_len(h) === 0, 'info of a freed handle');
check(qx.qx_session_gate_count(h) === 0 && qx.qx_session_reset(h) === 0, 'gate count and reset of a freed handle');
check(qx.qx_alloc(0) !== 0, 'a block of size 0 has an address');
qx.qx_free(0, 16);
qx.qx_free(px, frame0.length);
qx.qx_free(jobAddr, job.length);

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('all edge cases hold');
