// The page instantiates the judge core module with an empty import object, so
// any import at all would break it on every machine.
import { readFileSync } from 'node:fs';

const path = process.argv[2];
const module = new WebAssembly.Module(readFileSync(path));
const imports = WebAssembly.Module.imports(module);
const exports = WebAssembly.Module.exports(module).map((e) => e.name).sort();
if (imports.length !== 0) {
  console.error(`${path}: ${imports.length} import(s):`);
  for (const i of imports) console.error(`  ${i.module}.${i.name} (${i.kind})`);
  process.exit(1);
}
// The export list is the module's interface with the page: exactly these
// functions and the memory, nothing more (no _start, no _initialize).
const expected = [
  'qx_alloc', 'qx_free', 'qx_session_new', 'qx_session_push', 'qx_session_reset', 'qx_session_result',
  'qx_session_result_len', 'qx_session_info', 'qx_session_info_len', 'qx_session_gate_count',
  'qx_session_free', 'qx_extract_signature', 'qx_signature_similarity', 'qx_yuv_to_rgba',
];
const kinds = Object.fromEntries(WebAssembly.Module.exports(module).map((e) => [e.name, e.kind]));
const want = ['memory', ...expected].sort();
const missing = want.filter((n) => !exports.includes(n));
const extra = exports.filter((n) => !want.includes(n));
if (missing.length || extra.length) {
  if (missing.length) console.error(`${path}: missing export(s): ${missing.join(', ')}`);
  if (extra.length) console.error(`${path}: unexpected export(s): ${extra.join(', ')}`);
  process.exit(1);
}
const wrongKind = want.filter((n) => kinds[n] !== (n === 'memory' ? 'memory' : 'function'));
if (wrongKind.length) {
  console.error(`${path}: export(s) of the wrong kind: ${wrongKind.map((n) => `${n} (${kinds[n]})`).join(', ')}`);
  process.exit(1);
}
const instance = new WebAssembly.Instance(module, {});
const { qx_alloc, qx_free, qx_extract_signature, memory } = instance.exports;
// A 64x36 frame with a horizontal gradient gives a 32x18 signature.
const w = 64, h = 36;
const px = qx_alloc(w * h * 4);
const view = new Uint8Array(memory.buffer, px, w * h * 4);
for (let i = 0; i < w * h; i++) { view[i * 4] = (i % w) * 4; view[i * 4 + 3] = 255; }
const out = qx_alloc(8 * 1000);
const n = qx_extract_signature(px, w * h * 4, w, h, 0, 0, w, h, 32, out, 1000);
qx_free(px, w * h * 4);
qx_free(out, 8000);
if (n !== 32 * 18) {
  console.error(`${path}: extract_signature gave ${n} values`);
  process.exit(1);
}
console.log(`${path}: no imports, exactly the ${exports.length} exports`);
