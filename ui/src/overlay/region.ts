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

export interface Size {
  width: number;
  height: number;
}

// Room left between the selection and the prompt's card: under the
// selection it also makes room for the size label below its lower-left
// corner.
export const PROMPT_GAP_BELOW = 44;
export const PROMPT_GAP = 16;

// Where the prompt's card goes (its top-left corner) so that it leaves the
// selection in view: under it where there is room, else over it, else beside
// it, else in the middle of the page (a selection that fills the page).
// Under or over, it is centred on the selection; beside, on its middle
// height; always inside the page.
export function promptPlacement(selection: Rect | null, page: Size, card: Size): Point {
  const fit = (value: number, size: number, room: number) =>
    Math.round(Math.max(PROMPT_GAP, Math.min(value, room - size - PROMPT_GAP)));
  const middle = { x: Math.round((page.width - card.width) / 2), y: Math.round((page.height - card.height) / 2) };
  if (!selection) return middle;
  const centreX = fit(selection.x + selection.width / 2 - card.width / 2, card.width, page.width);
  const centreY = fit(selection.y + selection.height / 2 - card.height / 2, card.height, page.height);
  const below = selection.y + selection.height + PROMPT_GAP_BELOW;
  if (below + card.height + PROMPT_GAP <= page.height) return { x: centreX, y: below };
  const above = selection.y - PROMPT_GAP - card.height;
  if (above >= PROMPT_GAP) return { x: centreX, y: above };
  const right = selection.x + selection.width + PROMPT_GAP;
  if (right + card.width + PROMPT_GAP <= page.width) return { x: right, y: centreY };
  const left = selection.x - PROMPT_GAP - card.width;
  if (left >= PROMPT_GAP) return { x: left, y: centreY };
  return middle;
}
