import { test } from 'node:test';
import assert from 'node:assert/strict';
import { previewLayout, roiIsPartial } from '../../src/common/previewLayout.ts';

test('the picture is letterboxed into the stage with room for the lane strips', () => {
  // [stage w, stage h, picture w, picture h, ratio] → [x, y, w, h, backing w, backing h, ratio]
  const cases: [number, number, number, number, number | undefined, number[]][] = [
    [1000, 720, 1920, 1080, 1, [0, 79, 1000, 563, 1000, 563, 1]],
    // No picture yet: laid out as 1920 × 1080 would be.
    [1000, 720, 0, 0, 1, [0, 79, 1000, 563, 1000, 563, 1]],
    // 4:3 in a wide stage: bars left and right.
    [1600, 720, 640, 480, 1, [400, 60, 800, 600, 800, 600, 1]],
    [1000, 720, 1920, 1080, 3, [0, 79, 1000, 563, 2000, 1126, 2]],
    [1000, 720, 1920, 1080, 1.5, [0, 79, 1000, 563, 1500, 845, 1.5]],
    [1000, 720, 1920, 1080, undefined, [0, 79, 1000, 563, 1000, 563, 1]],
    // A stage no taller than the strips still shows a picture.
    [300, 100, 1920, 1080, 1, [149, 50, 2, 1, 2, 1, 1]],
  ];
  for (const [sw, sh, iw, ih, dpr, want] of cases) {
    const { rect, backing } = previewLayout(sw, sh, iw, ih, dpr);
    assert.deepEqual([rect.x, rect.y, rect.w, rect.h, backing?.width, backing?.height, backing?.dpr], want,
      `${sw}×${sh} stage, ${iw}×${ih} picture, ratio ${dpr}`);
  }
});

test('a stage without a size keeps the canvases as they are', () => {
  assert.deepEqual(previewLayout(0, 500, 1920, 1080, 1), { rect: { x: 0, y: 0, w: 1, h: 500 }, backing: null });
  assert.deepEqual(previewLayout(800, -4, 1920, 1080, 1), { rect: { x: 0, y: 0, w: 800, h: 1 }, backing: null });
});

test('only a region of interest smaller than its viewport is outlined', () => {
  const cases: [{ x: number; y: number; w: number; h: number }, boolean][] = [
    [{ x: 0, y: 0, w: 1, h: 1 }, false],
    [{ x: 0.0005, y: 0, w: 1, h: 0.9995 }, false],
    [{ x: 0, y: 0, w: 0.998, h: 1 }, true],
    [{ x: 0, y: 0.002, w: 1, h: 1 }, true],
  ];
  for (const [roi, want] of cases) assert.equal(roiIsPartial(roi), want, JSON.stringify(roi));
});
