// How large the drawing appears in the window. Shapes are kept in display
// pixels of the drawing (the capture scaled to at most 1600 pixels on its
// longer side); the view only scales what the screen shows, so changing it
// never touches a shape or the exported picture.

import type { Size } from './shapes';

// "fit": the whole capture in the room the window leaves for it, never larger
// than the drawing itself nor than the capture's own pixels; "actual": one
// capture pixel on one screen pixel (100 %).
export type Zoom = 'fit' | 'actual';

// Screen (CSS) pixels per display pixel of the drawing. `scale` is the
// drawing's scale from the capture's natural size; `room` is the space left
// for the canvas, or null while it is not known yet.
export function viewScale(zoom: Zoom, display: Size, scale: number, devicePixelRatio: number, room: Size | null): number {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const actual = 1 / (scale * ratio);
  if (zoom === 'actual') return actual;
  let fit = Math.min(1, actual);
  if (room && room.width > 0 && room.height > 0 && display.width > 0 && display.height > 0) {
    fit = Math.min(fit, room.width / display.width, room.height / display.height);
  }
  return fit;
}

// The canvas size on screen for a view: whole pixels, never beyond the room
// the view was made for, so that a fitted picture shows no scroll bars.
export function viewSize(display: Size, view: number): Size {
  return {
    width: Math.max(1, Math.floor(display.width * view + 1e-6)),
    height: Math.max(1, Math.floor(display.height * view + 1e-6)),
  };
}
