// Discriminator training: the closed-form rules on small tables, then a model
// trained here and judged by the real judge core module, before and after it
// went through the track file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  bestThreshold, discriminatorRoi, fileWeight, pairwiseAuc, trainDiscriminator, weightedSum,
} from '../../src/common/discriminatorTraining.ts';
import { extractSignature, normalizeSignature, type RgbaFrame, type Signature } from '../../src/common/signature.ts';
import { defaultTrackSim, effectiveSim, newGate, type Discriminator, type Gate } from '../../src/common/track.ts';
import { buildTrackDocument, parseTrackDocument } from '../../src/common/trackDocument.ts';
import { buildJudgeJob } from '../../src/common/judgeJob.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { JudgeCore, JudgeSessionHandle } from '../../src/judge/judgeCore.ts';
import { coreWasmPath, qxCliPath } from './support/native.ts';

const wave = (cols: number, rows: number, seed: number): Signature =>
  normalizeSignature(cols, rows, Array.from({ length: cols * rows }, (_, i) => Math.sin(seed * 3.7 + i * 0.41) + 0.3 * Math.cos(i * seed)));

test('threshold and AUC follow their tie rules', () => {
  assert.equal(bestThreshold([0.9, 0.4], [0.4, 0.1]), 0.4);
  assert.equal(pairwiseAuc([0.9, 0.4], [0.4, 0.1]), 0.875);
  assert.equal(bestThreshold([], []), 0);
  assert.equal(pairwiseAuc([0.3], []), 0.5);
  assert.equal(weightedSum([1, 2, 3], [1, 1]), 3);
});

test('the energy box is padded on the far sides and never thinner than 0.05', () => {
  const w = new Array<number>(32 * 18).fill(0);
  w[0] = 1;
  assert.deepEqual(discriminatorRoi(w, 32, 18, 0.7), { x: 0, y: 0, w: 0.05, h: 0.06 });
  assert.equal(discriminatorRoi(new Array<number>(12).fill(0), 4, 3, 0.7), null);
});

test('training refuses what cannot separate and checks across sets', () => {
  const same = wave(8, 4, 1);
  assert.equal(trainDiscriminator([[same, same]], [same, same]), null, 'identical material');
  assert.equal(trainDiscriminator([[wave(8, 4, 1)]], [wave(8, 4, 2), wave(8, 4, 3)]), null, 'one positive');

  const single = trainDiscriminator([[wave(8, 4, 1), wave(8, 4, 1.1)]], [wave(8, 4, 5), wave(8, 4, 6)]);
  assert.ok(single);
  assert.deepEqual(single.cv, { folds: 0, hits: 0, total: 0 });

  const sets = [[wave(8, 4, 1), wave(8, 4, 1.05)], [wave(8, 4, 1.1), wave(8, 4, 1.15)], [wave(8, 4, 1.2)]];
  // A negative of another grid is brought to the first positive's grid.
  const result = trainDiscriminator(sets, [wave(8, 4, 5), wave(16, 9, 6), wave(8, 4, 7)]);
  assert.ok(result);
  assert.equal(result.cv.folds, 3);
  assert.equal(result.cv.total, 5);
  const d = result.disc;
  assert.deepEqual([d.cols, d.rows, d.weights.length, d.positives, d.negatives], [8, 4, 32, 5, 3]);
  assert.equal(d.roi, undefined, 'the model judges the whole region');
  assert.ok(d.weights.every((w) => fileWeight(w) === w), 'weights at the four decimals the file keeps');
});

// A 96 × 54 picture: a bright bar whose place tells a crossing from the rest.
function picture(barX: number, seed: number): RgbaFrame {
  const width = 96, height = 54;
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      const noise = ((x * 31 + y * 17 + seed * 101) % 23) * 3;
      const v = Math.abs(x - barX) < 6 ? 200 + (noise % 40) : 40 + noise;
      data[p] = v;
      data[p + 1] = (v * 0.8) | 0;
      data[p + 2] = (v * 0.6) | 0;
      data[p + 3] = 255;
    }
  }
  return { data, width, height };
}

// The same pictures as a lossless video that qx-cli decodes back to these pixels.
function losslessVideo(path: string, frames: readonly RgbaFrame[]): void {
  const first = frames[0];
  assert.ok(first);
  const r = spawnSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${first.width}x${first.height}`,
    '-r', '10', '-i', 'pipe:0', '-c:v', 'ffv1', '-pix_fmt', 'bgr0', path,
  ], { input: Buffer.concat(frames.map((f) => Buffer.from(f.data))) });
  assert.equal(r.status, 0, `ffmpeg: ${r.stderr}`);
}

test('a model trained here judges in the module and in qx-cli as here, before and after a save', async () => {
  const core = await JudgeCore.fromBytes(readFileSync(coreWasmPath()));
  const cols = 16;
  const vps = laneViewports(96, 54, 'single');
  const whole = { x: 0, y: 0, w: 96, h: 54 };
  const posFrames = [40, 42, 44, 46, 48].map((x, i) => picture(x, i));
  const negFrames = [8, 14, 20, 70, 76, 82, 88].map((x, i) => picture(x, i + 10));
  const sig = (f: RgbaFrame): Signature => extractSignature(f, whole, cols);
  const trained = trainDiscriminator([posFrames.slice(0, 3).map(sig), posFrames.slice(3).map(sig)], negFrames.map(sig));
  assert.ok(trained);

  const gate: Gate = newGate('g', '门', 'middle', true);
  gate.sim.useLearned = true;
  gate.discriminator = trained.disc;
  const sim = { ...defaultTrackSim(), cols };
  const text = JSON.stringify(buildTrackDocument({
    name: 't', gates: [gate], sim, samples: {}, aspect: '16:9', gateOrder: 'free', savedAt: 1,
  }), null, 2);
  const reloaded = parseTrackDocument(JSON.parse(text))?.gates[0];
  assert.ok(reloaded?.discriminator);
  assert.deepEqual(reloaded.discriminator, trained.disc, 'the file holds the model exactly');

  const judged = (g: Gate, frame: RgbaFrame): number => {
    const s = new JudgeSessionHandle(core, buildJudgeJob({
      roi: { x: 0, y: 0, w: 1, h: 1 }, altRoi: null, viewports: vps,
      gates: [{ lane: 1, gate: g, params: { ...effectiveSim(g, sim), cols, maxCrossMs: sim.maxCrossMs, cooldownMs: sim.cooldownMs } }],
    }));
    try {
      const f = s.push(frame, 0).frames[0];
      assert.ok(f);
      return f.cross;
    } finally {
      s.close();
    }
  };
  const decide = (d: Discriminator, score: number): boolean => score >= d.threshold;
  for (const [frames, positive] of [[posFrames, true], [negFrames, false]] as const) {
    for (const frame of frames) {
      const page = weightedSum(trained.disc.weights, sig(frame).gray);
      const before = judged(gate, frame);
      const after = judged(reloaded, frame);
      assert.equal(before, page, 'the module scores as the page does');
      assert.equal(after, page, 'and so after a reload');
      assert.equal(decide(reloaded.discriminator, after), decide(trained.disc, page));
      if (positive) assert.ok(decide(reloaded.discriminator, after), 'a training positive stays at or above the threshold');
    }
  }

  const dir = mkdtempSync(join(tmpdir(), 'qx-learned-'));
  try {
    const frames = [...posFrames, ...negFrames];
    losslessVideo(join(dir, 'v.mkv'), frames);
    writeFileSync(join(dir, 't.race'), text);
    const dump = join(dir, 'scores.jsonl');
    const r = spawnSync(qxCliPath(), ['test', 't', '--video', join(dir, 'v.mkv'), '--to', '60', '--dump-scores', dump, '--dir', dir], { encoding: 'utf8' });
    assert.equal(r.status, 0, `qx-cli test: ${r.stderr}${r.stdout}`);
    const cli = readFileSync(dump, 'utf8').trim().split('\n').map((l) => (JSON.parse(l) as { cross: number }).cross);
    const page = frames.map((f) => weightedSum(trained.disc.weights, sig(f).gray));
    assert.deepEqual(cli, page, 'qx-cli scores every frame as the page does');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
