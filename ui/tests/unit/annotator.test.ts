import { describe, expect, it } from 'vitest';
import { captureImageUrl } from '../../src/annotator/captureUrl';
import { keyAction } from '../../src/annotator/keys';
import {
  blurRadiusFor,
  displaySize,
  finishDraft,
  movedBy,
  naturalCrop,
  startDraft,
  extendDraft,
  type Draft,
  type Shape,
} from '../../src/annotator/shapes';
import { createDrawingStore } from '../../src/annotator/store';

const rect = (id: string, x = 0): Shape => ({ id, type: 'rectangle', x, y: 0, width: 10, height: 10, color: '#EF4444', strokeWidth: 4 });

describe('drawing store', () => {
  it('keeps the last 50 of 51 changes, and a change after an undo empties redo', () => {
    const store = createDrawingStore();
    for (let i = 0; i < 51; i++) store.getState().addShape(rect('s' + i));
    expect(store.getState().past).toHaveLength(50);
    expect(store.getState().past[0]).toHaveLength(1);
    let undone = 0;
    while (store.getState().past.length > 0) {
      store.getState().undo();
      undone++;
    }
    expect(undone).toBe(50);
    expect(store.getState().shapes.map((s) => s.id)).toEqual(['s0']);
    expect(store.getState().future).toHaveLength(50);
    store.getState().undo();
    expect(store.getState().shapes.map((s) => s.id)).toEqual(['s0']);

    store.getState().redo();
    expect(store.getState().shapes).toHaveLength(2);
    store.getState().addShape(rect('new'));
    expect(store.getState().future).toEqual([]);
  });

  it('updates, moves and deletes by id; an unknown id changes nothing and records nothing', () => {
    const store = createDrawingStore();
    store.getState().addShape(rect('a'));
    store.getState().select('a');
    store.getState().updateShape('a', movedBy(store.getState().shapes[0]!, 5, 7));
    expect(store.getState().shapes[0]).toMatchObject({ id: 'a', x: 5, y: 7 });
    expect(store.getState().past).toHaveLength(2);
    store.getState().updateShape('zz', { x: 1 });
    store.getState().deleteShape('zz');
    expect(store.getState().past).toHaveLength(2);
    store.getState().deleteShape('a');
    expect(store.getState()).toMatchObject({ shapes: [], selectedId: null });
  });

  it('a text typed into a new box is one step; a box left empty leaves no step behind', () => {
    const store = createDrawingStore();
    const text = (id: string): Shape => ({ id, type: 'text', x: 0, y: 0, text: '', color: '#EF4444', fontSize: 20 });
    store.getState().addShape(rect('a'));
    store.getState().addShape(text('t'));
    for (const typed of ['H', 'Hi', 'Hi!']) store.getState().reviseNewShape('t', { text: typed });
    expect(store.getState().past).toHaveLength(2);
    store.getState().addShape(text('empty'));
    store.getState().reviseNewShape('empty', { text: '  ' });
    store.getState().dropNewShape('empty');
    expect(store.getState().shapes.map((s) => s.id)).toEqual(['a', 't']);
    store.getState().undo();
    expect(store.getState().shapes.map((s) => s.id)).toEqual(['a']);
    store.getState().redo();
    expect(store.getState().shapes[1]).toMatchObject({ id: 't', text: 'Hi!' });
  });

  it('keeps the selection only when the select tool is chosen; undo and reset clear it', () => {
    const store = createDrawingStore();
    store.getState().addShape(rect('a'));
    store.getState().select('a');
    store.getState().setTool('select');
    expect(store.getState().selectedId).toBe('a');
    store.getState().setTool('pen');
    expect(store.getState().selectedId).toBeNull();
    store.getState().setTool('select');
    store.getState().select('a');
    store.getState().undo();
    expect(store.getState().selectedId).toBeNull();
    store.getState().setColor('#22C55E');
    store.getState().setStrokeWidth(8);
    store.getState().reset();
    expect(store.getState()).toMatchObject({ tool: 'select', color: '#EF4444', strokeWidth: 4, shapes: [], past: [], future: [] });
  });
});

describe('shapes from drags', () => {
  const style = { color: '#3B82F6', strokeWidth: 2 };
  const drag = (tool: Draft['tool'], ...points: [number, number][]) => {
    let draft = startDraft(tool, { x: points[0]![0], y: points[0]![1] });
    for (const [x, y] of points.slice(1)) draft = extendDraft(draft, { x, y });
    return finishDraft(draft, style, 'id');
  };

  it.each([
    ['rectangle', [[10, 10], [13, 50]], null],
    ['rectangle', [[50, 60], [10, 10]], { x: 10, y: 10, width: 40, height: 50 }],
    ['circle', [[10, 10], [50, 30]], { x: 30, y: 20, radiusX: 20, radiusY: 10 }],
    ['circle', [[10, 10], [50, 13]], null],
    ['arrow', [[0, 0], [3, 2]], null],
    ['arrow', [[0, 0], [3, 3]], { points: [0, 0, 3, 3] }],
    ['pen', [[5, 5]], null],
    ['pen', [[5, 5], [5, 5]], { points: [5, 5, 5, 5] }],
    ['blur', [[0, 0], [3, 100]], null],
    ['blur', [[0, 0], [300, 30]], { x: 0, y: 0, width: 300, height: 30, blurRadius: 10 }],
  ] as const)('%s over %j', (tool, points, want) => {
    const shape = drag(tool, ...(points as unknown as [number, number][]));
    if (want === null) expect(shape).toBeNull();
    else expect(shape).toMatchObject({ type: tool, ...want });
  });

  it('gives a blur at least the stroke width strength and a third of the shorter side', () => {
    expect([2, 4, 8].map((w) => blurRadiusFor(w, { width: 20, height: 20 }))).toEqual([8, 12, 20]);
    expect(blurRadiusFor(4, { width: 900, height: 84 })).toBe(28);
  });
});

describe('display size and crops', () => {
  it.each([
    [{ width: 3200, height: 1800 }, { width: 1600, height: 900, scale: 0.5 }],
    [{ width: 1000, height: 3000 }, { width: 533, height: 1600, scale: 1600 / 3000 }],
    [{ width: 1600, height: 1200 }, { width: 1600, height: 1200, scale: 1 }],
  ])('%j is shown at %j', (natural, shown) => {
    expect(displaySize(natural)).toEqual(shown);
  });

  it('takes a blur crop from the full-resolution image', () => {
    expect(naturalCrop({ x: 10, y: 20, width: 30, height: 40 }, { width: 1600, height: 900 }, { width: 3200, height: 1800 }))
      .toEqual({ x: 20, y: 40, width: 60, height: 80 });
  });
});

describe('keys', () => {
  const press = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) =>
    keyAction({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });

  it.each([
    [press('z', { ctrlKey: true }), { kind: 'undo' }],
    [press('z', { metaKey: true }), { kind: 'undo' }],
    [press('Z', { ctrlKey: true, shiftKey: true }), { kind: 'redo' }],
    [press('y', { ctrlKey: true }), { kind: 'redo' }],
    [press('Delete'), { kind: 'delete' }],
    [press('Backspace'), { kind: 'delete' }],
    [press('Backspace', { ctrlKey: true }), null],
    [press('r'), { kind: 'tool', tool: 'rectangle' }],
    [press('O', { shiftKey: true }), { kind: 'tool', tool: 'circle' }],
    [press('b'), { kind: 'tool', tool: 'blur' }],
    [press('r', { ctrlKey: true }), null],
    [press('r', { altKey: true }), null],
    [press('x'), null],
  ])('%#', (action, want) => {
    expect(action).toEqual(want);
  });
});

describe('capture image address', () => {
  it.each([
    ['/home/a b/.cache/com.pixelnook.app/captures/cap-1.png', 'pixelnook-capture://localhost/home/a%20b/.cache/com.pixelnook.app/captures/cap-1.png'],
    ['/home/zoë/cap-1.png', 'pixelnook-capture://localhost/home/zo%C3%AB/cap-1.png'],
    ['/tmp/x?y#z%.png', 'pixelnook-capture://localhost/tmp/x%3Fy%23z%25.png'],
    ['cap-1.png', null],
  ])('%s', (path, url) => {
    expect(captureImageUrl(path)).toBe(url);
  });
});
