// The number editor's rule and where the floating tip and preview go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readNumberEntry, roundTo4 } from '../../src/ui/blocks.ts';
import { placeHelpTip, placePreview } from '../../src/common/placement.ts';

test('a number entry is clamped to its bounds; a non-number is ignored', () => {
  const bounds = { min: 0.1, max: 0.98 };
  const cases: [string, number | null][] = [['2', 0.98], ['0', 0.1], ['0.55', 0.55], ['abc', null], ['', null], ['1e400', null]];
  for (const [text, want] of cases) assert.equal(readNumberEntry(text, bounds), want, text);
  assert.equal(readNumberEntry('-5', {}), -5);
  assert.deepEqual([1 / 3, 0.98, 2, 1.00005].map(roundTo4), ['0.3333', '0.98', '2', '1.0001']);
});

const viewport = { width: 1000, height: 700 };

test('the help tip sits centred above its anchor, below it near the top, inside the window', () => {
  const tip = { width: 200, height: 50 };
  const cases: [{ left: number; top: number; right: number; bottom: number }, { x: number; y: number }][] = [
    [{ left: 490, top: 300, right: 510, bottom: 314 }, { x: 400, y: 242 }],
    [{ left: 490, top: 40, right: 510, bottom: 54 }, { x: 400, y: 62 }],
    [{ left: 0, top: 300, right: 14, bottom: 314 }, { x: 8, y: 242 }],
    [{ left: 990, top: 300, right: 1000, bottom: 314 }, { x: 792, y: 242 }],
  ];
  for (const [anchor, want] of cases) assert.deepEqual(placeHelpTip(anchor, tip, viewport), want);
});

test('the preview follows the pointer and flips at the right and bottom edges', () => {
  const preview = { width: 320, height: 180 };
  const cases: [{ x: number; y: number }, { x: number; y: number }][] = [
    [{ x: 100, y: 100 }, { x: 112, y: 112 }],
    [{ x: 900, y: 100 }, { x: 568, y: 112 }],
    [{ x: 100, y: 650 }, { x: 112, y: 458 }],
    [{ x: 200, y: 100 }, { x: 212, y: 112 }],
  ];
  for (const [pointer, want] of cases) assert.deepEqual(placePreview(pointer, preview, viewport), want);
  assert.deepEqual(placePreview({ x: 300, y: 150 }, { width: 990, height: 690 }, viewport), { x: 12, y: 12 });
});
