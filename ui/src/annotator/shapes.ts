// What the annotator draws: shapes as plain data in display pixels of the
// canvas, and the rules that turn a drag into a shape.

export type Tool = 'select' | 'pen' | 'rectangle' | 'circle' | 'arrow' | 'text' | 'blur';

// Toolbar order, with each tool's key and the key of its label.
export const TOOLS: readonly { tool: Tool; key: string; label: string }[] = [
  { tool: 'select', key: 'V', label: 'annotator.tool.select' },
  { tool: 'pen', key: 'P', label: 'annotator.tool.pen' },
  { tool: 'rectangle', key: 'R', label: 'annotator.tool.rectangle' },
  { tool: 'circle', key: 'O', label: 'annotator.tool.circle' },
  { tool: 'arrow', key: 'A', label: 'annotator.tool.arrow' },
  { tool: 'text', key: 'T', label: 'annotator.tool.text' },
  { tool: 'blur', key: 'B', label: 'annotator.tool.blur' },
];

export const PALETTE = ['#EF4444', '#F59E0B', '#22C55E', '#3B82F6', '#A855F7', '#FFFFFF'] as const;
export const STROKE_WIDTHS = [2, 4, 8] as const;

export const DEFAULT_COLOR = '#EF4444';
export const DEFAULT_STROKE_WIDTH = 4;

// The capture is shown with its longer side at most this long.
export const MAX_DISPLAY_SIDE = 1600;
// Boxes smaller than this on either side, and shorter arrows, are dropped.
export const MIN_SHAPE_SIZE = 4;
// Outlines and lines can be picked within a band this wide around the stroke.
export const HIT_BAND = 16;
export const UNDO_DEPTH = 50;
export const SELECTED_GLOW = { color: '#3b82f6', blur: 8 } as const;

export const arrowHeadSize = (strokeWidth: number) => 10 + strokeWidth;
export const textSizeFor = (strokeWidth: number) => 12 + 4 * strokeWidth;
// The blur must hide what it covers. OCR still reads bold text through a
// stack blur whose radius is below about a quarter of the text's height (see
// bench/annotator), and a box drawn around a line of text is a little taller
// than the text, so the radius is at least a third of the box's shorter side;
// the stroke width sets the least strength for small boxes.
export function blurRadiusFor(strokeWidth: number, box: { width: number; height: number }): number {
  return Math.max(4 + 2 * strokeWidth, Math.ceil(Math.min(box.width, box.height) / 3));
}
// StackBlur's tables end at this radius.
export const MAX_BLUR_RADIUS = 254;

interface Common {
  id: string;
}

export interface RectangleShape extends Common {
  type: 'rectangle';
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  strokeWidth: number;
}

export interface CircleShape extends Common {
  type: 'circle';
  x: number;
  y: number;
  radiusX: number;
  radiusY: number;
  color: string;
  strokeWidth: number;
}

export interface ArrowShape extends Common {
  type: 'arrow';
  points: number[];
  color: string;
  strokeWidth: number;
}

export interface PenShape extends Common {
  type: 'pen';
  points: number[];
  color: string;
  strokeWidth: number;
}

export interface TextShape extends Common {
  type: 'text';
  x: number;
  y: number;
  text: string;
  color: string;
  fontSize: number;
}

export interface BlurShape extends Common {
  type: 'blur';
  x: number;
  y: number;
  width: number;
  height: number;
  blurRadius: number;
}

export type Shape = RectangleShape | CircleShape | ArrowShape | PenShape | TextShape | BlurShape;

// A random id of up to nine base-36 characters.
export function newShapeId(): string {
  return Math.random().toString(36).slice(2, 11) || '0';
}

export interface Point {
  x: number;
  y: number;
}

// A shape being drawn: where the drag started, where it is now, and every
// point it passed.
export interface Draft {
  tool: Exclude<Tool, 'select' | 'text'>;
  start: Point;
  current: Point;
  points: number[];
}

export function startDraft(tool: Draft['tool'], at: Point): Draft {
  return { tool, start: at, current: at, points: [at.x, at.y] };
}

export function extendDraft(draft: Draft, at: Point): Draft {
  return { ...draft, current: at, points: [...draft.points, at.x, at.y] };
}

interface Style {
  color: string;
  strokeWidth: number;
}

// The shape a finished drag makes, or null when it is below the smallest size
// (a click without a drag makes nothing).
export function finishDraft(draft: Draft, style: Style, id: string): Shape | null {
  const { start, current } = draft;
  const dx = Math.abs(current.x - start.x);
  const dy = Math.abs(current.y - start.y);
  const big = dx >= MIN_SHAPE_SIZE && dy >= MIN_SHAPE_SIZE;
  const x = Math.min(start.x, current.x);
  const y = Math.min(start.y, current.y);
  const { color, strokeWidth } = style;
  switch (draft.tool) {
    case 'rectangle':
      return big ? { id, type: 'rectangle', x, y, width: dx, height: dy, color, strokeWidth } : null;
    case 'circle':
      return big
        ? { id, type: 'circle', x: x + dx / 2, y: y + dy / 2, radiusX: dx / 2, radiusY: dy / 2, color, strokeWidth }
        : null;
    case 'arrow':
      return Math.hypot(dx, dy) >= MIN_SHAPE_SIZE
        ? { id, type: 'arrow', points: [start.x, start.y, current.x, current.y], color, strokeWidth }
        : null;
    case 'pen':
      return draft.points.length >= 4 ? { id, type: 'pen', points: [...draft.points], color, strokeWidth } : null;
    case 'blur':
      return big ? { id, type: 'blur', x, y, width: dx, height: dy, blurRadius: blurRadiusFor(strokeWidth, { width: dx, height: dy }) } : null;
  }
}

// The fields that move a shape by (dx, dy): the top-left of boxes and text,
// the centre of an ellipse, every point of arrows and pen strokes.
export function movedBy(shape: Shape, dx: number, dy: number): Partial<Shape> {
  if (shape.type === 'arrow' || shape.type === 'pen') {
    return { points: shape.points.map((v, i) => v + (i % 2 === 0 ? dx : dy)) };
  }
  return { x: shape.x + dx, y: shape.y + dy };
}

export interface Size {
  width: number;
  height: number;
}

// The size the capture is shown at and the scale from natural to display.
export function displaySize(natural: Size): Size & { scale: number } {
  const longest = Math.max(natural.width, natural.height);
  const scale = longest > MAX_DISPLAY_SIDE ? MAX_DISPLAY_SIDE / longest : 1;
  return {
    width: Math.round(natural.width * scale),
    height: Math.round(natural.height * scale),
    scale,
  };
}

// The part of the full-resolution image that lies under a box on the canvas.
export function naturalCrop(
  box: { x: number; y: number; width: number; height: number },
  display: Size,
  natural: Size,
): { x: number; y: number; width: number; height: number } {
  const sx = natural.width / display.width;
  const sy = natural.height / display.height;
  return { x: box.x * sx, y: box.y * sy, width: box.width * sx, height: box.height * sy };
}
