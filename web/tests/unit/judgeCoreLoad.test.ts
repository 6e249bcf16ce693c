// Loading the judge core once for the page: callers share one load, a failed
// load is forgotten so the next call tries again, and a module without the
// session exports is refused by name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JudgeCore, loadJudgeCore, NO_SESSION_EXPORT } from '../../src/judge/judgeCore.ts';
import { coreWasmPath } from './support/native.ts';

const wasm = readFileSync(coreWasmPath());
const bytes = (): ArrayBuffer => wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) as ArrayBuffer;

test('one shared load; a failure is not kept', async () => {
  let fetches = 0;
  const failing = async (): Promise<ArrayBuffer> => {
    fetches += 1;
    throw new Error('加载判定核心失败：HTTP 404（/assets/qx_core.wasm）');
  };
  await assert.rejects(loadJudgeCore(failing), /HTTP 404/);
  const ok = async (): Promise<ArrayBuffer> => {
    fetches += 1;
    return bytes();
  };
  const [a, b] = await Promise.all([loadJudgeCore(ok), loadJudgeCore(ok)]);
  assert.equal(a, b);
  assert.equal(await loadJudgeCore(failing), a, 'a loaded core is kept');
  assert.equal(fetches, 2);
});

test('a module without session exports is refused', async () => {
  const empty = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
  await assert.rejects(JudgeCore.fromBytes(empty), { message: NO_SESSION_EXPORT });
});
