// The wasm half of the conversion parity test: converts one block of samples
// by every case of the plan and writes the RGBA outputs back to back.
//   node wasm_yuv.mjs <module.wasm> <plan.json> <source.bin> <out.bin>
import { readFileSync, writeFileSync } from 'node:fs';

const [modulePath, planPath, sourcePath, outPath] = process.argv.slice(2);
const plan = JSON.parse(readFileSync(planPath, 'utf8'));
const source = readFileSync(sourcePath);
const { exports: qx } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(modulePath)), {});
const src = qx.qx_alloc(source.length);
new Uint8Array(qx.memory.buffer).set(source, src);
const outs = [];
for (const c of plan) {
  const n = c.width * c.height * 4;
  const out = qx.qx_alloc(n);
  const ok = qx.qx_yuv_to_rgba(src, source.length, c.width, c.height, c.layout, c.y[0], c.y[1], c.u[0], c.u[1],
    c.v[0], c.v[1], c.matrix, c.range, out, n);
  if (ok !== 1) {
    console.error(`case ${JSON.stringify(c)} refused`);
    process.exit(1);
  }
  outs.push(Buffer.from(new Uint8Array(qx.memory.buffer, out, n)));
  qx.qx_free(out, n);
}
qx.qx_free(src, source.length);
writeFileSync(outPath, Buffer.concat(outs));
