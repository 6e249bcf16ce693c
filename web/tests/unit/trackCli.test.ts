// The page's track document against the real qx-cli: what the page writes,
// qx-cli reads with the same gates, parameters and counts, and what qx-cli
// writes (or the fixtures hold) the page reads the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { buildTrackDocument, parseTrackDocument } from '../../src/common/trackDocument.ts';
import { defaultTrackSim, effectiveSim, newGate, type CrossMark, type PoolSample, type Track } from '../../src/common/track.ts';
import { qxCliPath, repoRoot } from './support/native.ts';

interface ShownGate {
  id: string;
  label: string;
  kind: string;
  enabled: boolean;
  templates: { before: number; cross: number; after: number };
  sets: number;
  samples: number;
  marks: unknown[];
  sim: Record<string, unknown>;
}
interface Shown {
  name: string;
  version: number;
  savedAt: number;
  aspect: string;
  gateOrder: string;
  timingGatePriority: boolean;
  dualAspect: boolean;
  learnGapSeconds: number;
  roi: { x: number; y: number; w: number; h: number } | null;
  sim: Record<string, unknown>;
  gates: ShownGate[];
}

function cli(dir: string, ...args: string[]): string {
  const r = spawnSync(qxCliPath(), [...args, '--dir', dir], { encoding: 'utf8' });
  assert.equal(r.status, 0, `qx-cli ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

const show = (dir: string, track: string): Shown => JSON.parse(cli(dir, 'show', track, '--json')) as Shown;

// `nullRoi`: the document's "roi" is null, which qx-cli reads as the full
// picture and the page as no region of its own.
function assertSameTrack(page: Track, shown: Shown, what: string, nullRoi = false): void {
  assert.equal(page.name, shown.name, `${what}: name`);
  assert.equal(page.savedAt, shown.savedAt, `${what}: savedAt`);
  assert.equal(page.aspect ?? '16:9', shown.aspect, `${what}: aspect`);
  assert.equal(page.gateOrder, shown.gateOrder, `${what}: gateOrder`);
  assert.equal(page.timingGatePriority, shown.timingGatePriority, `${what}: timingGatePriority`);
  assert.equal(page.dualAspect, shown.dualAspect, `${what}: dualAspect`);
  assert.equal(page.learnGapSeconds, shown.learnGapSeconds, `${what}: learnGapSeconds`);
  if (nullRoi) assert.deepEqual([page.roi, shown.roi], [undefined, { x: 0, y: 0, w: 1, h: 1 }], `${what}: null roi`);
  else assert.deepEqual(page.roi ?? null, shown.roi, `${what}: roi`);
  assert.deepEqual({ ...page.sim }, shown.sim, `${what}: track sim`);
  assert.equal(page.gates.length, shown.gates.length, `${what}: gate count`);
  page.gates.forEach((g, i) => {
    const s = shown.gates[i] as ShownGate;
    const at = `${what}: gate ${g.id}`;
    assert.deepEqual([g.id, g.label, g.kind, g.enabled], [s.id, s.label, s.kind, s.enabled], at);
    assert.deepEqual(
      { before: g.signatures.before.length, cross: g.signatures.cross.length, after: g.signatures.after.length },
      s.templates,
      `${at} templates`,
    );
    const pool = page.samples[g.id] ?? [];
    assert.equal(pool.length, s.samples, `${at} samples`);
    assert.equal(new Set(pool.map((p) => p.setIndex)).size, s.sets, `${at} sets`);
    assert.equal((page.crossMarks[g.id] ?? []).length, s.marks.length, `${at} marks`);
    assert.deepEqual({ ...effectiveSim(g, page.sim) }, s.sim, `${at} sim`);
  });
}

const sig = (cols: number, rows: number, seed: number) => ({
  cols,
  rows,
  gray: Array.from({ length: cols * rows }, (_, i) => Math.sin(seed + i * 0.7) * 1.3),
});

function pageTrack(): Parameters<typeof buildTrackDocument>[0] {
  const start = newGate('gate-start', '起点', 'both', true);
  start.signatures.cross.push(sig(32, 18, 1), sig(8, 6, 2));
  start.signatures.before.push(sig(32, 18, 3));
  start.sim = { ...start.sim, crossThreshold: 0.615, confirmFrames: 4, eventPeak: 'cross', sequenceMode: true, crossOffsetMs: -33.5 };
  start.discriminator = { cols: 4, rows: 3, weights: Array.from({ length: 12 }, (_, i) => i * 0.1234 - 0.5), threshold: 0.25, auc: 0.91, positives: 40, negatives: 120, roi: { x: 0.1, y: 0.2, w: 0.5, h: 0.5 } };
  const second = newGate('g2', '门2 <b>', 'both', false);
  const third = newGate('g3', '门3', 'finish', false);
  third.sim = { ...third.sim, useLearned: true, minCrossMs: 120 };
  const samples: Record<string, PoolSample[]> = {
    'gate-start': [
      { phase: 'before', setIndex: 0, signature: sig(32, 18, 4), videoId: 'heat 1.mp4', videoPath: '/v/heat 1.mp4', cacheId: 'abc_DEF-1', mediaTime: 1.5, gapSeconds: 0.3 },
      { phase: 'cross', setIndex: 0, signature: sig(32, 18, 5), thumb: 'data:image/jpeg;base64,AAAA', mediaTime: 1.8 },
      { phase: 'after', setIndex: 1, signature: sig(32, 18, 6), gapSeconds: 0.5 },
    ],
    g3: [{ phase: 'cross', setIndex: 2, signature: sig(16, 9, 7) }],
  };
  const marks: Record<string, CrossMark[]> = {
    'gate-start': [
      { mediaTime: 12.5, signature: sig(4, 3, 8), videoName: 'heat1.mp4', videoPath: '/videos/heat1.mp4', cacheId: '0123456789abcdef', setIndex: 0, markedAt: 1765780000000 },
      { mediaTime: 3, signature: sig(4, 3, 9), setIndex: 1 },
    ],
    g2: [],
  };
  return {
    name: '  页面赛道 ',
    gates: [start, second, third],
    sim: { ...defaultTrackSim(), cols: 24, maxCrossMs: 1500.5, learnSideMaxFrames: 30 },
    samples,
    aspect: '4:3',
    gateOrder: 'free',
    roi: { x: 0.05, y: 0.1, w: 0.9, h: 0.8 },
    timingGatePriority: true,
    dualAspect: true,
    learnGapSeconds: 0.46,
    crossMarks: marks,
    savedAt: 1766700000123,
  };
}

function withDir(run: (dir: string) => void): void {
  const dir = mkdtempSync(join(tmpdir(), 'qx-track-'));
  try {
    run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a document the page writes reads the same in qx-cli', () => {
  withDir((dir) => {
    const input = pageTrack();
    const doc = buildTrackDocument(input);
    writeFileSync(join(dir, 'page.race'), JSON.stringify(doc, null, 2));
    // Written once, "both" stays only on the first gate; the caller's gates are untouched.
    assert.equal(input.gates[1]?.kind, 'both');
    const page = parseTrackDocument(doc);
    assert.ok(page);
    assert.equal(page.gates[1]?.kind, 'middle');
    assertSameTrack(page, show(dir, 'page'), 'page document');
    // Rewritten by qx-cli in its own form, every sample, mark, template and
    // learned model reads back as the page wrote it.
    cli(dir, 'set', 'page', 'crossThreshold=0.7', '--gate', '2');
    const again = parseTrackDocument(JSON.parse(readFileSync(join(dir, 'page.race'), 'utf8')));
    assert.ok(again);
    assert.equal(again.gates[1]?.sim.crossThreshold, 0.7);
    const held = (t: Track) => ({
      samples: t.samples,
      crossMarks: t.crossMarks,
      gates: t.gates.map((g) => ({ signatures: g.signatures, discriminator: g.discriminator })),
    });
    assert.deepEqual(held(again), held(page));
  });
});

test('tracks written by qx-cli and the fixtures read the same in the page', () => {
  const root = repoRoot();
  const fixtures = [
    join(root, 'track/tests/fixtures/golden.race'),
    join(root, 'track/tests/fixtures/null_roi.race'),
    join(root, 'track/tests/fixtures/mismatched_gray.race'),
    join(root, 'track/tests/fixtures/huge_numbers.race'),
    join(root, 'cli/tests/fixtures/tracks/室内6门.race'),
    join(root, 'cli/tests/fixtures/tracks/室内8门.race'),
    join(root, 'cli/tests/fixtures/tracks/long.race'),
  ];
  withDir((dir) => {
    for (const path of fixtures) {
      const file = join(dir, basename(path));
      copyFileSync(path, file);
      const stem = basename(path, '.race');
      const raw = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
      const fresh = parseTrackDocument(raw);
      assert.ok(fresh, path);
      assertSameTrack(fresh, show(dir, stem), path, raw['roi'] === null);
      // qx-cli writes the file back in its own form: sorted keys, float forms.
      cli(dir, 'set', stem, 'crossThreshold=0.7', 'confirmFrames=4', '--gate', '1');
      cli(dir, 'set', stem, 'cols=40', 'maxCrossMs=1333.5', 'learnGapSeconds=0.8');
      const rewritten = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
      const written = parseTrackDocument(rewritten);
      assert.ok(written, `${path} after set`);
      assertSameTrack(written, show(dir, stem), `${path} after set`, rewritten['roi'] === null);
    }
  });
});
