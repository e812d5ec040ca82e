// The picture a blur shape shows: the capture's own pixels under its box,
// taken from the full-resolution image and blurred with StackBlur.

import { canvasRGBA } from 'stackblur-canvas';
import { MAX_BLUR_RADIUS, naturalCrop, type Size } from './shapes';

export interface BlurBox {
  x: number;
  y: number;
  width: number;
  height: number;
  blurRadius: number;
}

// A canvas of the box's display size times the device pixel ratio, so that it
// is drawn one to one on the screen; the radius grows with the same ratio.
export function blurPicture(
  image: CanvasImageSource,
  natural: Size,
  box: BlurBox,
  display: Size,
  pixelRatio: number,
): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(box.width * pixelRatio));
  canvas.height = Math.max(1, Math.round(box.height * pixelRatio));
  const context = canvas.getContext('2d');
  if (!context) return canvas;
  const crop = naturalCrop(box, display, natural);
  context.imageSmoothingQuality = 'high';
  context.drawImage(image, crop.x, crop.y, crop.width, crop.height, 0, 0, canvas.width, canvas.height);
  const radius = Math.min(MAX_BLUR_RADIUS, Math.round(box.blurRadius * pixelRatio));
  canvasRGBA(canvas, 0, 0, canvas.width, canvas.height, radius);
  return canvas;
}
