// Lane viewports, black-border detection and aspect crops on synthetic frames,
// with the numbers qx-cli's framing gives for the same pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { extractSignature, type RgbaFrame, type Signature } from '../../src/common/signature.ts';
import type { Roi } from '../../src/common/track.ts';
import {
  aspectCropInRoi, aspectFitRect, aspectRatio, detectFrameBorders, laneViewports, roiInViewport,
} from '../../src/common/viewports.ts';
import { frameDumpPath, qxCliPath } from './support/native.ts';

const rect = (x: number, y: number, w: number, h: number): Roi => ({ x, y, w, h });

// A frame that is black except where `lit` says.
function frame(width: number, height: number, lit: (x: number, y: number) => boolean, level = 200): RgbaFrame {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const v = lit(x, y) ? level : 0;
      data[i] = v;
      data[i + 1] = v;
      data[i + 2] = v;
      data[i + 3] = 255;
    }
  }
  return { data, width, height };
}

test('lane viewports', () => {
  const cases: Array<[number, number, 'grid' | 'single', Roi[]]> = [
    [1920, 1080, 'single', [rect(0, 0, 1920, 1080)]],
    [1920, 1080, 'grid', [rect(0, 0, 960, 540), rect(960, 0, 960, 540), rect(0, 540, 960, 540), rect(960, 540, 960, 540)]],
    [1921, 1081, 'grid', [rect(0, 0, 960, 540), rect(960, 0, 961, 540), rect(0, 540, 960, 541), rect(960, 540, 961, 541)]],
    [1280.7, 720.2, 'single', [rect(0, 0, 1280, 720)]],
    [0, 0, 'single', [rect(0, 0, 1, 1)]],
    [0, 0, 'grid', [rect(0, 0, 0, 0), rect(0, 0, 1, 0), rect(0, 0, 0, 1), rect(0, 0, 1, 1)]],
    [NaN, 3, 'grid', [rect(0, 0, 0, 1), rect(0, 0, 1, 1), rect(0, 1, 0, 2), rect(0, 1, 1, 2)]],
  ];
  for (const [w, h, mode, want] of cases) {
    const got = laneViewports(w, h, mode);
    assert.deepEqual(got.map((v) => v.lane), want.map((_, i) => i + 1), `${w}×${h} ${mode}`);
    assert.deepEqual(got.map((v) => v.viewport), want, `${w}×${h} ${mode}`);
  }
  assert.equal(laneViewports(640, 360).length, 4, 'grid is the default');
});

test('region of interest in a lane', () => {
  const cases: Array<[Roi, Roi, Roi]> = [
    [rect(960, 540, 960, 540), rect(0.125, 0, 0.75, 1), rect(1080, 540, 720, 540)],
    [rect(0, 0, 640, 360), rect(-0.5, 0.9, 0.0001, 0.5), rect(-320, 324, 1, 180)],
    // A NaN size is ignored by the at-least-one-pixel rule, as in the core.
    [rect(0, 0, 640, 360), rect(0, 0, NaN, 0.5), rect(0, 0, 1, 180)],
  ];
  for (const [v, r, want] of cases) assert.deepEqual(roiInViewport(v, r), want);
});

test('aspect fit of the whole picture', () => {
  assert.equal(aspectRatio('4:3'), 4 / 3);
  for (const word of ['16:9', '', undefined, '4:3 ']) assert.equal(aspectRatio(word), 16 / 9, String(word));
  const cases: Array<[number, number, string, Roi]> = [
    [1920, 1080, '16:9', rect(0, 0, 1, 1)],
    [1920, 1080, '4:3', rect(0.125, 0, 0.75, 1)],
    [1440, 1080, '4:3', rect(0, 0, 1, 1)],
    [1440, 1080, '16:9', rect(0, 0.125, 1, 0.75)],
    [0, 0, '16:9', rect(0, 0.21875, 1, 0.5625)],
  ];
  for (const [w, h, a, want] of cases) assert.deepEqual(aspectFitRect(w, h, a), want, `${w}×${h} ${a}`);
});

test('black borders and the aspect crop inside them', () => {
  // Bars over pixel columns 0..159 and 1120..1279: grid columns 8..55 are picture.
  const pillar = frame(1280, 720, (x) => x >= 160 && x < 1120);
  const box = detectFrameBorders(pillar);
  assert.deepEqual(box, rect(0.125, 0, 0.75, 1));
  assert.deepEqual(aspectCropInRoi(1280, 720, box, '16:9'), rect(0.125, 0.125, 0.75, 0.75));
  assert.deepEqual(aspectCropInRoi(1280, 720, box, '4:3'), rect(0.125, 0, 0.75, 1));

  const cases: Array<[string, RgbaFrame, Roi]> = [
    ['all black', frame(640, 360, () => false), rect(0, 0, 1, 1)],
    ['lit centre under half the picture', frame(640, 360, (x, y) => x >= 160 && x < 480 && y >= 90 && y < 270), rect(0, 0, 1, 1)],
    ['letterbox', frame(640, 360, (_x, y) => y >= 40 && y < 320), rect(0, 4 / 36, 1, 28 / 36)],
    // Only pixels above the threshold count: luma 25/255 is below 0.1.
    ['dim picture', frame(640, 360, () => true, 25), rect(0, 0, 1, 1)],
    ['zero size', { data: new Uint8Array(0), width: 0, height: 0 }, rect(0, 0, 1, 1)],
    ['short pixel buffer', { data: new Uint8Array(10), width: 64, height: 36 }, rect(0, 0, 1, 1)],
  ];
  for (const [what, f, want] of cases) assert.deepEqual(detectFrameBorders(f), want, what);

  // On a 64 × 36 frame each pixel is one grid cell. A column needs 9 of its 36
  // cells lit, a row 16 of its 64: 8 or 15 do not make picture.
  const cols = (n: number): RgbaFrame => frame(64, 36, (x, y) => x < 48 || (x === 60 && y < n));
  assert.deepEqual(detectFrameBorders(cols(9)), rect(0, 0, 61 / 64, 1));
  assert.deepEqual(detectFrameBorders(cols(8)), rect(0, 0, 48 / 64, 1));
  const rows = (n: number): RgbaFrame => frame(64, 36, (x, y) => y < 24 || (y === 30 && x < n));
  assert.deepEqual(detectFrameBorders(rows(16)), rect(0, 0, 1, 31 / 36));
  assert.deepEqual(detectFrameBorders(rows(15)), rect(0, 0, 1, 24 / 36));
});

// qx-cli samples a gate over the region it frames on the video's own pixels;
// the page's framing of the same decoded frame must cut the very same
// signature. Still, lossless clips keep every frame identical; RGB ones are
// the same bytes for qx-cli and for this test, with no colour conversion.
test('framing equals qx-cli sample on real pixels', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qx-framing-'));
  const run = (cmd: string, args: string[]): string => {
    const r = spawnSync(cmd, args, { encoding: 'utf8' });
    assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}${r.stdout}`);
    return r.stdout;
  };
  const clips: Array<[string, string, string]> = [
    ['pillarbox, judged 16:9', 'testsrc2=size=480x352:rate=10,trim=end_frame=1,loop=loop=9:size=1,pad=640:360:80:4:black', '16:9'],
    ['letterbox, judged 4:3', 'testsrc2=size=640x260:rate=10,trim=end_frame=1,loop=loop=9:size=1,pad=640:360:0:50:black', '4:3'],
  ];
  try {
    clips.forEach(([what, source, aspect], k) => {
      const video = join(dir, `clip${k}.mkv`);
      run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, '-c:v', 'ffv1', '-pix_fmt', 'bgr0', video]);
      const probe = run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', video]);
      const [width, height] = probe.trim().split(',').map(Number) as [number, number];
      const rawPath = join(dir, `clip${k}.rgba`);
      // qx-cli's own frame (ffmpeg's planes through the judge core's conversion).
      run(frameDumpPath(), [video, '1', rawPath]);
      const frame: RgbaFrame = { data: new Uint8Array(readFileSync(rawPath)), width, height };

      const tracks = join(dir, `tracks${k}`);
      mkdirSync(tracks);
      const cols = 24;
      writeFileSync(join(tracks, 't.race'), JSON.stringify({
        name: 't', version: 13, aspect, sim: { cols },
        gates: [{ id: 'g1', label: '门', kind: 'start', enabled: true, signatures: {} }],
      }));
      run(qxCliPath(), ['sample', 't', '--dir', tracks, '--video', video, '--at', '0.5', '--gate', 'g1', '--no-thumb']);
      const doc = JSON.parse(readFileSync(join(tracks, 't.race'), 'utf8')) as {
        samples: Record<string, Array<{ signature: Signature }>>;
      };
      const theirs = doc.samples.g1?.[0]?.signature;
      assert.ok(theirs, `${what}: qx-cli stored no sample`);

      const [lane] = laneViewports(width, height, 'single');
      const roi = aspectCropInRoi(width, height, detectFrameBorders(frame), aspect);
      const ours = extractSignature(frame, roiInViewport(lane!.viewport, roi), cols);
      assert.equal(`${ours.cols}×${ours.rows}`, `${theirs.cols}×${theirs.rows}`, what);
      assert.deepEqual(ours.gray, theirs.gray, what);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
