// Sample thumbnails with one shared hover preview for the whole page.
import { el } from './dom.ts';
import { placePreview } from '../common/placement.ts';

let preview: HTMLDivElement | null = null;
let previewImage: HTMLImageElement | null = null;
let pointer = { x: 0, y: 0 };

function ensurePreview(): { box: HTMLDivElement; image: HTMLImageElement } {
  if (!preview || !previewImage) {
    preview = el('div', 'thumb-preview');
    preview.hidden = true;
    previewImage = el('img');
    previewImage.alt = '';
    previewImage.addEventListener('load', placeAtPointer);
    preview.append(previewImage);
    document.body.append(preview);
    // Any scroll or press anywhere ends a preview.
    document.addEventListener('scroll', hidePreview, true);
    document.addEventListener('pointerdown', hidePreview, true);
  }
  return { box: preview, image: previewImage };
}

function placeAtPointer(): void {
  if (!preview || preview.hidden) return;
  const at = placePreview(pointer, { width: preview.offsetWidth, height: preview.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight });
  preview.style.left = `${at.x}px`;
  preview.style.top = `${at.y}px`;
}

function hidePreview(): void {
  if (preview) preview.hidden = true;
}

export function thumbnail(picture: string | null, alt: string, className = 'sample-thumb'): HTMLElement {
  if (!picture) {
    const swatch = el('span', `${className} swatch`);
    swatch.title = alt;
    return swatch;
  }
  const image = el('img', className);
  image.src = picture;
  image.alt = alt;
  image.draggable = false;
  image.addEventListener('pointerenter', (event) => {
    const { box, image: big } = ensurePreview();
    pointer = { x: event.clientX, y: event.clientY };
    big.src = picture;
    box.hidden = false;
    placeAtPointer();
  });
  image.addEventListener('pointermove', (event) => {
    pointer = { x: event.clientX, y: event.clientY };
    placeAtPointer();
  });
  image.addEventListener('pointerleave', hidePreview);
  return image;
}
