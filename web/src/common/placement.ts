// Where the floating help tip and the thumbnail preview go: plain geometry,
// so the rules can be checked without a page.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

const TIP_GAP = 8;
const PREVIEW_GAP = 12;

// Centred above the anchor, below it when above would come closer than the
// gap to the window's top; kept the gap inside the window sideways.
export function placeHelpTip(anchor: Box, tip: Size, viewport: Size): Point {
  const centre = (anchor.left + anchor.right) / 2;
  const maxX = viewport.width - TIP_GAP - tip.width;
  const x = Math.max(TIP_GAP, Math.min(centre - tip.width / 2, maxX));
  let y = anchor.top - TIP_GAP - tip.height;
  if (y < TIP_GAP) y = anchor.bottom + TIP_GAP;
  return { x: Math.round(x), y: Math.round(y) };
}

// Right of and below the pointer, flipped to its left or top side when it
// would cross the window's right or bottom edge less the gap, never closer
// than the gap to the window's left or top.
export function placePreview(pointer: Point, preview: Size, viewport: Size): Point {
  let x = pointer.x + PREVIEW_GAP;
  let y = pointer.y + PREVIEW_GAP;
  if (x + preview.width > viewport.width - PREVIEW_GAP) x = pointer.x - PREVIEW_GAP - preview.width;
  if (y + preview.height > viewport.height - PREVIEW_GAP) y = pointer.y - PREVIEW_GAP - preview.height;
  return { x: Math.round(Math.max(PREVIEW_GAP, x)), y: Math.round(Math.max(PREVIEW_GAP, y)) };
}
