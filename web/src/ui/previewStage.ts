// The preview stage: the video picture scaled and centred in the stage, with
// a transparent overlay outlining each lane's viewport and its region of
// interest. Display only: judging never reads these canvases.
import type { Roi } from '../common/track.ts';
import { DEFAULT_IMAGE_SIZE, previewLayout, roiIsPartial } from '../common/previewLayout.ts';
import type { PictureRect } from '../common/previewLayout.ts';

export interface OverlayLane {
  lane: number;
  viewport: Roi;
  roi: Roi;
  enabled: boolean;
}

export interface OverlayModel {
  imageWidth: number;
  imageHeight: number;
  lanes: OverlayLane[];
  roiEditing: boolean;
}

const LANE_ON = 'rgba(34,211,238,0.55)';
const LANE_OFF = 'rgba(120,140,160,0.3)';
const ROI_LINE = 'rgba(245,158,11,0.75)';
const ROI_DASH = [5, 4];
const NO_DASH: number[] = [];

export class PreviewStage {
  layout: PictureRect = { x: 0, y: 0, w: 1, h: 1 };
  imageW = 0;
  imageH = 0;
  dpr = 1;
  model: OverlayModel | null = null;
  onLayout: (rect: PictureRect) => void = () => {};

  private readonly previewCtx: CanvasRenderingContext2D | null;
  private readonly overlayCtx: CanvasRenderingContext2D | null;

  constructor(
    private readonly stage: HTMLElement,
    private readonly preview: HTMLCanvasElement,
    private readonly overlay: HTMLCanvasElement,
  ) {
    this.previewCtx = preview.getContext('2d', { alpha: false });
    this.overlayCtx = overlay.getContext('2d');
    window.addEventListener('resize', () => this.relayout());
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.relayout()).observe(stage);
  }

  syncSize(width: number, height: number): void {
    if (width === this.imageW && height === this.imageH) return;
    this.imageW = width;
    this.imageH = height;
    this.relayout();
  }

  resetSize(): void {
    if (this.imageW === 0 && this.imageH === 0) return;
    this.imageW = 0;
    this.imageH = 0;
    this.previewCtx?.clearRect(0, 0, this.preview.width, this.preview.height);
    this.relayout();
  }

  // The picture is the judged copy of the frame when there is one: taking a
  // video frame into a canvas converts the whole picture (in software
  // rendering most of a frame's time), a canvas to canvas draw only scales.
  drawVideo(video: HTMLVideoElement, copy: HTMLCanvasElement | null = null): void {
    if (!video.videoWidth || !this.preview.width || !this.previewCtx) return;
    this.previewCtx.drawImage(copy ?? video, 0, 0, this.preview.width, this.preview.height);
  }

  render(model: OverlayModel): void {
    this.model = model;
    const ctx = this.overlayCtx;
    if (!ctx) return;
    const w = this.overlay.width / this.dpr;
    const h = this.overlay.height / this.dpr;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const sx = w / Math.max(1, model.imageWidth);
    const sy = h / Math.max(1, model.imageHeight);
    ctx.lineWidth = 1;
    for (const lane of model.lanes) {
      const v = lane.viewport;
      const x = v.x * sx;
      const y = v.y * sy;
      const vw = v.w * sx;
      const vh = v.h * sy;
      ctx.setLineDash(NO_DASH);
      ctx.strokeStyle = lane.enabled ? LANE_ON : LANE_OFF;
      ctx.strokeRect(x + 0.5, y + 0.5, Math.max(0, vw - 1), Math.max(0, vh - 1));
      if (!roiIsPartial(lane.roi)) continue;
      ctx.setLineDash(ROI_DASH);
      ctx.strokeStyle = ROI_LINE;
      ctx.strokeRect(x + lane.roi.x * vw + 0.5, y + lane.roi.y * vh + 0.5,
        Math.max(0, lane.roi.w * vw - 1), Math.max(0, lane.roi.h * vh - 1));
    }
    ctx.setLineDash(NO_DASH);
  }

  relayout(): void {
    const { rect, backing } = previewLayout(this.stage.clientWidth, this.stage.clientHeight,
      this.imageW, this.imageH, window.devicePixelRatio);
    this.layout = rect;
    if (backing) {
      this.dpr = backing.dpr;
      for (const canvas of [this.preview, this.overlay]) {
        canvas.style.left = `${rect.x}px`;
        canvas.style.top = `${rect.y}px`;
        canvas.style.width = `${rect.w}px`;
        canvas.style.height = `${rect.h}px`;
        if (canvas.width !== backing.width) canvas.width = backing.width;
        if (canvas.height !== backing.height) canvas.height = backing.height;
      }
    }
    this.onLayout(rect);
  }
}

export const pictureSizeOf = (video: HTMLVideoElement | null): { width: number; height: number } =>
  video && video.videoWidth > 0
    ? { width: video.videoWidth, height: video.videoHeight }
    : { width: DEFAULT_IMAGE_SIZE.width, height: DEFAULT_IMAGE_SIZE.height };
