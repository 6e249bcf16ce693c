// Where the picture sits in the stage: scaled to fit the stage's width and
// its height less room for a lane strip above and below, and centred. Pure,
// so the letterboxing can be checked without a page.

export const LANE_INFO_HEIGHT = 60;
export const DEFAULT_IMAGE_SIZE = { width: 1920, height: 1080 } as const;

export interface PictureRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// One lane's part of the picture, in the stage's pixels.
export interface LaneRect {
  lane: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PreviewLayout {
  rect: PictureRect;
  // Backing-store size of both canvases and the ratio it was made with;
  // null when the stage has no size yet and the canvases keep theirs.
  backing: { width: number; height: number; dpr: number } | null;
}

// The pixel ratio the canvases use: the window's, 1 when not reported, at most 2.
export function canvasPixelRatio(reported: number | undefined): number {
  const ratio = reported !== undefined && Number.isFinite(reported) && reported > 0 ? reported : 1;
  return Math.min(2, ratio);
}

export function previewLayout(
  stageW: number, stageH: number, imageW: number, imageH: number, devicePixelRatio: number | undefined,
): PreviewLayout {
  if (!(stageW > 0) || !(stageH > 0)) {
    return { rect: { x: 0, y: 0, w: Math.max(1, stageW || 0), h: Math.max(1, stageH || 0) }, backing: null };
  }
  const pictureW = imageW > 0 && imageH > 0 ? imageW : DEFAULT_IMAGE_SIZE.width;
  const pictureH = imageW > 0 && imageH > 0 ? imageH : DEFAULT_IMAGE_SIZE.height;
  const scale = Math.min(stageW / pictureW, Math.max(1, stageH - 2 * LANE_INFO_HEIGHT) / pictureH);
  const w = Math.max(1, Math.round(pictureW * scale));
  const h = Math.max(1, Math.round(pictureH * scale));
  const rect = { x: Math.round((stageW - w) / 2), y: Math.round((stageH - h) / 2), w, h };
  const dpr = canvasPixelRatio(devicePixelRatio);
  return { rect, backing: { width: Math.round(w * dpr), height: Math.round(h * dpr), dpr } };
}

// A region of interest covering its whole viewport is not outlined.
export function roiIsPartial(roi: { x: number; y: number; w: number; h: number }): boolean {
  return roi.w < 0.999 || roi.h < 0.999 || roi.x > 0.001 || roi.y > 0.001;
}
