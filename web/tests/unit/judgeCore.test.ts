// The page's client of the judge core module, against the real module: the
// reused frame block, refusals, memory past 2 GiB, and a fault that takes the
// instance and its sessions down and comes back with a fresh one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { buildJudgeJob } from '../../src/common/judgeJob.ts';
import type { RgbaFrame } from '../../src/common/signature.ts';
import { defaultTrackSim, newGate } from '../../src/common/track.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { readFrameResult } from '../../src/judge/coreJson.ts';
import { CORE_RESTARTING, frameShortMessage, JudgeCore, JudgeSessionHandle, SESSION_CLOSED, SESSION_REFUSED } from '../../src/judge/judgeCore.ts';
import { coreWasmPath } from './support/native.ts';

const wasm = readFileSync(coreWasmPath());

function job(width: number, height: number): Uint8Array {
  const gate = newGate('g1', '门一', 'start', true);
  gate.signatures.cross = [{ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => Math.cos(i)) }];
  return buildJudgeJob({
    roi: { x: 0, y: 0, w: 1, h: 1 },
    altRoi: null,
    viewports: laneViewports(width, height, 'single'),
    gates: [{ lane: 1, gate, params: defaultTrackSim() }],
  });
}

const gray = (width: number, height: number, v = 128): RgbaFrame => ({ data: new Uint8Array(width * height * 4).fill(v), width, height });

test('one frame block, re-allocated only for a larger frame', async () => {
  const core = await JudgeCore.fromBytes(wasm);
  const s = new JudgeSessionHandle(core, job(1920, 1080));
  assert.deepEqual(s.frameBlock, { addr: 0, length: 0 });
  s.push(gray(1920, 1080), 0);
  const big = s.frameBlock;
  assert.equal(big.length, 1920 * 1080 * 4);
  s.push(gray(1280, 720), 33);
  assert.deepEqual(s.frameBlock, big, 'a smaller frame reuses the block');
  s.close();

  const t = new JudgeSessionHandle(core, job(1280, 720));
  t.push(gray(1280, 720), 0);
  assert.equal(t.frameBlock.length, 1280 * 720 * 4);
  t.push(gray(1920, 1080), 33);
  assert.equal(t.frameBlock.length, 1920 * 1080 * 4, 'a larger frame gets a larger block');
  t.close();
});

test('refusals and closing', async () => {
  const core = await JudgeCore.fromBytes(wasm);
  assert.throws(() => new JudgeSessionHandle(core, new Uint8Array([81, 88, 74, 66, 3, 0, 0, 0])), { message: SESSION_REFUSED });
  const s = new JudgeSessionHandle(core, job(64, 36));
  const short = { data: new Uint8Array(64 * 36 * 4 - 1), width: 64, height: 36 };
  assert.throws(() => s.push(short, 0), { message: frameShortMessage(64 * 36 * 4, 64 * 36 * 4 - 1) });
  assert.equal(s.frameBlock.addr, 0, 'nothing was copied');
  const r = s.push(gray(64, 36), 0);
  assert.equal(r.frames.length, 1);
  assert.equal(s.indexOf(1, 'g1'), 0);
  assert.equal(s.indexOf(2, 'g1'), -1);
  assert.equal(s.indexOf(1, 'nope'), -1);
  s.close();
  s.close();
  s.reset();
  assert.throws(() => s.push(gray(64, 36), 1), { message: SESSION_CLOSED });
  assert.equal(core.sessionCount, 0);
});

test('null in a result text is read as NaN, never as 0', () => {
  const text = '{"frames":[{"gate":0,"lane":1,"before":null,"cross":0.5,"after":-1,"lead":null,"elapsed":0,' +
    '"cooldownMs":0,"phase":"idle","ok":false,"seq":false,"temporal":false,"noSignal":true,"templates":1,' +
    '"ceilingBlock":null,"shape":{"mismatch":false,"templateCols":32,"templateRows":18,"cols":32,"rows":18},' +
    '"sequenceWindow":{"open":true,"beforeHits":1,"crossHits":0,"needBefore":3,"needCross":2,"elapsedMs":null,' +
    '"peakCross":null,"peakBefore":0}}],"events":[{"seq":1,"lane":1,"gateId":"g","gateLabel":"门","gateKind":"start",' +
    '"at":1500.5,"detectedAt":1600,"confidence":null,"r2":0,"samples":1,"before":null,"cross":0.9,"after":null,"via":"instant"}]}';
  const r = readFrameResult(text);
  const f = r.frames[0]!, e = r.events[0]!;
  for (const v of [f.before, f.lead, f.sequenceWindow?.elapsedMs, f.sequenceWindow?.peakCross, e.confidence, e.before, e.after]) {
    assert.ok(Number.isNaN(v), String(v));
  }
  assert.equal(f.cross, 0.5);
  assert.equal(f.ceilingBlock, null);
  assert.equal(e.at, 1500.5);
  assert.equal(e.r2, 0);
});

test('module memory past 2 GiB', async (t) => {
  const core = await JudgeCore.fromBytes(wasm);
  const s = new JudgeSessionHandle(core, job(1280, 720));
  // Two 1 GiB blocks: the module's heap grows by a signed 32-bit step.
  const ballastSize = 2 ** 30;
  const ballast: number[] = [];
  try {
    for (let i = 0; i < 2; i++) ballast.push(core.call((qx) => qx.qx_alloc(ballastSize) >>> 0));
  } catch {
    t.skip('this machine cannot give the module 2 GiB');
    return;
  }
  // The frame block (and the result text) now lie above 2 GiB, where the
  // module's addresses read as negative numbers.
  const r = s.push(gray(1280, 720), 0);
  assert.ok(s.frameBlock.addr >= 2 ** 31, `frame block at ${s.frameBlock.addr}`);
  assert.equal(r.frames.length, 1);
  assert.equal(r.frames[0]?.shape.cols, 32);
  s.close();
  for (const b of ballast) core.call((qx) => qx.qx_free(b, ballastSize));
});

test('a fault drops the instance and its sessions, and a fresh instance follows', async () => {
  const core = await JudgeCore.fromBytes(wasm);
  const old = new JudgeSessionHandle(core, job(64, 36));
  old.push(gray(64, 36), 0);
  const other = new JudgeSessionHandle(core, job(64, 36));
  // An allocation the module cannot serve stops it with a trap.
  assert.throws(() => core.call((qx) => qx.qx_alloc(0xfffffff0)), /判定核心出错/);
  assert.match(core.status, /判定核心出错.*重新载入/);
  assert.equal(core.sessionCount, 0);
  for (const s of [old, other]) {
    assert.ok(s.closed);
    assert.throws(() => s.push(gray(64, 36), 1), { message: core.status });
  }
  if (!core.ready) assert.throws(() => new JudgeSessionHandle(core, job(64, 36)), { message: CORE_RESTARTING });
  await core.whenReady();
  assert.ok(core.ready);

  // The fresh instance hands out handle 1 again: the old session must not free it.
  const fresh = new JudgeSessionHandle(core, job(64, 36));
  old.close();
  other.close();
  const r = fresh.push(gray(64, 36), 0);
  assert.equal(r.frames.length, 1);
  fresh.close();
});
