// Region maths of the overlay. The page works in its own CSS pixels; the
// capture engine works in physical pixels of the whole desktop.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Each side of a region must be at least this many page pixels.
export const MIN_REGION_SIDE = 10;

// The rectangle spanned by a drag, in whole page pixels.
export function regionFromDrag(start: Point, end: Point): Rect {
  return {
    x: Math.round(Math.min(start.x, end.x)),
    y: Math.round(Math.min(start.y, end.y)),
    width: Math.round(Math.abs(end.x - start.x)),
    height: Math.round(Math.abs(end.y - start.y)),
  };
}

export function isLargeEnough(rect: Rect): boolean {
  return rect.width >= MIN_REGION_SIDE && rect.height >= MIN_REGION_SIDE;
}

// Maps a page rectangle onto the desktop: scale it by the monitor's pixel
// ratio and move it by the window's physical position. The edges are rounded,
// not the size, so neighbouring regions meet without a gap at any scale.
export function toPhysical(rect: Rect, origin: Point, scale: number): Rect {
  const left = Math.round(origin.x + rect.x * scale);
  const top = Math.round(origin.y + rect.y * scale);
  const right = Math.round(origin.x + (rect.x + rect.width) * scale);
  const bottom = Math.round(origin.y + (rect.y + rect.height) * scale);
  return { x: left, y: top, width: right - left, height: bottom - top };
}
