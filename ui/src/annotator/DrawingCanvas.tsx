// The canvas: the capture below, the shapes and the shape being drawn above,
// and the box that edits a text shape.

import type Konva from 'konva';
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { Ellipse, Image as KonvaImage, Layer, Rect, Stage } from 'react-konva';
import { useStore } from 'zustand';
import { ArrowLine, PenLine, ShapeNode, type Capture } from './ShapeNode';
import type { DrawingStoreApi } from './store';
import { TextEditor } from './TextEditor';
import {
  extendDraft,
  finishDraft,
  movedBy,
  newShapeId,
  startDraft,
  textSizeFor,
  type Draft,
  type Point,
  type TextShape,
} from './shapes';
import { viewSize } from './view';

interface DrawingCanvasProps {
  store: DrawingStoreApi;
  capture: Capture;
  stageRef: RefObject<Konva.Stage | null>;
  // Screen pixels per display pixel of the drawing (view.ts).
  view: number;
}

export function DrawingCanvas({ store, capture, stageRef, view }: DrawingCanvasProps) {
  const tool = useStore(store, (s) => s.tool);
  const color = useStore(store, (s) => s.color);
  const strokeWidth = useStore(store, (s) => s.strokeWidth);
  const shapes = useStore(store, (s) => s.shapes);
  const selectedId = useStore(store, (s) => s.selectedId);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const draftRef = useRef<Draft | null>(null);
  const { display } = capture;
  const shown = viewSize(display, view);

  const updateDraft = (next: Draft | null) => {
    draftRef.current = next;
    setDraft(next);
  };

  // A new capture or another tool ends whatever was being drawn.
  useEffect(() => {
    draftRef.current = null;
    setDraft(null);
  }, [capture, tool]);

  // A text shape that undo or a reset took away is no longer being edited.
  const editedShape = shapes.find((s): s is TextShape => s.id === editingId && s.type === 'text') ?? null;
  useEffect(() => {
    if (editingId && !editedShape) setEditingId(null);
  }, [editingId, editedShape]);

  // The pointer in display pixels of the drawing, whatever the view.
  const pointer = (event: Konva.KonvaEventObject<MouseEvent>): Point | null => {
    const position = event.target.getStage()?.getRelativePointerPosition();
    return position ? { x: position.x, y: position.y } : null;
  };

  const onMouseDown = (event: Konva.KonvaEventObject<MouseEvent>) => {
    if (event.evt.button !== 0 || tool === 'select') return;
    const at = pointer(event);
    if (!at) return;
    if (tool === 'text') {
      // Keeps the focus where the new editing box will put it.
      event.evt.preventDefault();
      if (editingId) return;
      const s = store.getState();
      const id = newShapeId();
      s.addShape({ id, type: 'text', x: at.x, y: at.y, text: '', color: s.color, fontSize: textSizeFor(s.strokeWidth) });
      setEditingId(id);
      return;
    }
    updateDraft(startDraft(tool, at));
  };

  const onMouseMove = (event: Konva.KonvaEventObject<MouseEvent>) => {
    const current = draftRef.current;
    if (!current) return;
    const at = pointer(event);
    if (at) updateDraft(extendDraft(current, at));
  };

  const finish = () => {
    const current = draftRef.current;
    if (!current) return;
    updateDraft(null);
    const s = store.getState();
    const shape = finishDraft(current, { color: s.color, strokeWidth: s.strokeWidth }, newShapeId());
    if (shape) s.addShape(shape);
  };

  const onClick = (event: Konva.KonvaEventObject<MouseEvent>) => {
    if (store.getState().tool !== 'select' || event.evt.button !== 0) return;
    const target = event.target;
    store.getState().select(target === target.getStage() ? null : target.id() || null);
  };

  const onMoved = useCallback(
    (id: string, dx: number, dy: number) => {
      const shape = store.getState().shapes.find((s) => s.id === id);
      if (shape) store.getState().updateShape(id, movedBy(shape, dx, dy));
    },
    [store],
  );

  const endEditing = useCallback(() => {
    const s = store.getState();
    const shape = s.shapes.find((x) => x.id === editingId);
    if (shape && shape.type === 'text' && shape.text.trim() === '') s.dropNewShape(shape.id);
    setEditingId(null);
  }, [store, editingId]);

  const selecting = tool === 'select' && !editingId;
  return (
    <div className="an-stage" dir="ltr" style={{ width: shown.width, height: shown.height }}>
      <Stage
        ref={stageRef}
        width={shown.width}
        height={shown.height}
        scaleX={view}
        scaleY={view}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={finish}
        onMouseLeave={finish}
        onClick={onClick}
        style={{ cursor: tool === 'select' ? 'default' : tool === 'text' ? 'text' : 'crosshair' }}
      >
        <Layer listening={false}>
          <KonvaImage image={capture.image} width={display.width} height={display.height} />
        </Layer>
        <Layer listening={selecting}>
          {shapes.map((shape) =>
            shape.id === editingId ? null : (
              <ShapeNode
                key={shape.id}
                shape={shape}
                capture={capture}
                selected={shape.id === selectedId}
                draggable={selecting}
                onMoved={onMoved}
              />
            ),
          )}
          {draft && <DraftNode draft={draft} color={color} strokeWidth={strokeWidth} />}
        </Layer>
      </Stage>
      {editedShape && (
        <TextEditor
          key={editedShape.id}
          shape={editedShape}
          view={view}
          onChange={(text) => store.getState().reviseNewShape(editedShape.id, { text })}
          onEnd={endEditing}
        />
      )}
    </div>
  );
}

// The shape being drawn: boxes and ellipses as dashed outlines, arrows and pen
// strokes as they will look, a blur as a grey dashed box.
function DraftNode({ draft, color, strokeWidth }: { draft: Draft; color: string; strokeWidth: number }) {
  const { start, current } = draft;
  const x = Math.min(start.x, current.x);
  const y = Math.min(start.y, current.y);
  const width = Math.abs(current.x - start.x);
  const height = Math.abs(current.y - start.y);
  const line = { color, strokeWidth, listening: false };
  switch (draft.tool) {
    case 'rectangle':
      return <Rect x={x} y={y} width={width} height={height} stroke={color} strokeWidth={strokeWidth} dash={[6, 6]} listening={false} />;
    case 'circle':
      return (
        <Ellipse
          x={x + width / 2}
          y={y + height / 2}
          radiusX={width / 2}
          radiusY={height / 2}
          stroke={color}
          strokeWidth={strokeWidth}
          dash={[6, 6]}
          listening={false}
        />
      );
    case 'arrow':
      return <ArrowLine {...line} points={[start.x, start.y, current.x, current.y]} />;
    case 'pen':
      return <PenLine {...line} points={draft.points} />;
    case 'blur':
      return (
        <Rect
          x={x}
          y={y}
          width={width}
          height={height}
          stroke="#9ca3af"
          strokeWidth={1}
          dash={[4, 4]}
          fill="rgba(148,163,184,0.25)"
          listening={false}
        />
      );
  }
}
