// The drawing state of one annotator page: the tool and style for the next
// shape, the shapes themselves, and the undo and redo lists of earlier shape
// lists.

import { createStore } from 'zustand/vanilla';
import { DEFAULT_COLOR, DEFAULT_STROKE_WIDTH, UNDO_DEPTH, type Shape, type Tool } from './shapes';

export interface DrawingState {
  tool: Tool;
  color: string;
  strokeWidth: number;
  shapes: Shape[];
  past: Shape[][];
  future: Shape[][];
  selectedId: string | null;
}

export interface DrawingActions {
  setTool(tool: Tool): void;
  setColor(color: string): void;
  setStrokeWidth(width: number): void;
  addShape(shape: Shape): void;
  updateShape(id: string, changes: Partial<Shape>): void;
  // Changes a shape that is still being made (text as it is typed): the step
  // that added it covers these changes too.
  reviseNewShape(id: string, changes: Partial<Shape>): void;
  // Takes back a shape that was added and then left empty, with the step
  // that added it, as if it had never been.
  dropNewShape(id: string): void;
  deleteShape(id: string): void;
  select(id: string | null): void;
  undo(): void;
  redo(): void;
  reset(): void;
}

export type DrawingStore = DrawingState & DrawingActions;

export const initialDrawing: DrawingState = {
  tool: 'select',
  color: DEFAULT_COLOR,
  strokeWidth: DEFAULT_STROKE_WIDTH,
  shapes: [],
  past: [],
  future: [],
  selectedId: null,
};

// The history fields after a change away from `shapes`.
function recorded(state: DrawingState): Pick<DrawingState, 'past' | 'future'> {
  return { past: [...state.past, state.shapes].slice(-UNDO_DEPTH), future: [] };
}

export function createDrawingStore() {
  return createStore<DrawingStore>()((set, get) => ({
    ...initialDrawing,
    setTool: (tool) => set((s) => ({ tool, selectedId: tool === 'select' ? s.selectedId : null })),
    setColor: (color) => set({ color }),
    setStrokeWidth: (strokeWidth) => set({ strokeWidth }),
    addShape: (shape) => set((s) => ({ ...recorded(s), shapes: [...s.shapes, shape] })),
    updateShape: (id, changes) => {
      const s = get();
      if (!s.shapes.some((shape) => shape.id === id)) return;
      set({
        ...recorded(s),
        shapes: s.shapes.map((shape) => (shape.id === id ? ({ ...shape, ...changes, id } as Shape) : shape)),
      });
    },
    reviseNewShape: (id, changes) => {
      const s = get();
      if (!s.shapes.some((shape) => shape.id === id)) return;
      set({ shapes: s.shapes.map((shape) => (shape.id === id ? ({ ...shape, ...changes, id } as Shape) : shape)) });
    },
    dropNewShape: (id) => {
      const s = get();
      if (!s.shapes.some((shape) => shape.id === id)) return;
      const before = s.past.at(-1);
      const addedLast = before !== undefined && !before.some((shape) => shape.id === id);
      set({
        shapes: s.shapes.filter((shape) => shape.id !== id),
        past: addedLast ? s.past.slice(0, -1) : s.past,
        selectedId: s.selectedId === id ? null : s.selectedId,
      });
    },
    deleteShape: (id) => {
      const s = get();
      if (!s.shapes.some((shape) => shape.id === id)) return;
      set({
        ...recorded(s),
        shapes: s.shapes.filter((shape) => shape.id !== id),
        selectedId: s.selectedId === id ? null : s.selectedId,
      });
    },
    select: (selectedId) => set({ selectedId }),
    undo: () => {
      const s = get();
      const previous = s.past.at(-1);
      if (!previous) return;
      set({ shapes: previous, past: s.past.slice(0, -1), future: [s.shapes, ...s.future], selectedId: null });
    },
    redo: () => {
      const s = get();
      const [next, ...rest] = s.future;
      if (!next) return;
      set({ shapes: next, past: [...s.past, s.shapes].slice(-UNDO_DEPTH), future: rest, selectedId: null });
    },
    reset: () => set({ ...initialDrawing }),
  }));
}

export type DrawingStoreApi = ReturnType<typeof createDrawingStore>;
