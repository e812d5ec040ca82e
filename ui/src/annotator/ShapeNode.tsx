// One shape on the canvas, as Konva draws it.

import type Konva from 'konva';
import { memo, useMemo } from 'react';
import { Arrow, Ellipse, Image as KonvaImage, Line, Rect, Text } from 'react-konva';
import { blurPicture } from './blurPicture';
import { arrowHeadSize, HIT_BAND, SELECTED_GLOW, type BlurShape, type Shape, type Size } from './shapes';

export interface Capture {
  image: HTMLImageElement;
  natural: Size;
  display: Size;
  pixelRatio: number;
}

interface ShapeNodeProps {
  shape: Shape;
  capture: Capture;
  selected: boolean;
  draggable: boolean;
  // Called once a drag ends, with the distance the shape moved.
  onMoved?: (id: string, dx: number, dy: number) => void;
}

// Outlines are filled with nothing visible so that a click inside them still
// hits the shape.
const SEE_THROUGH = 'rgba(0,0,0,0)';

export const ShapeNode = memo(function ShapeNode({ shape, capture, selected, draggable, onMoved }: ShapeNodeProps) {
  const glow = selected
    ? { shadowColor: SELECTED_GLOW.color, shadowBlur: SELECTED_GLOW.blur, shadowOpacity: 1, shadowEnabled: true }
    : { shadowEnabled: false };
  // Arrows and pen strokes are placed by their points; a drag moves the node,
  // and once it ends the offset goes into the points and the node goes back.
  const placedByPoints = shape.type === 'arrow' || shape.type === 'pen';
  const common = {
    id: shape.id,
    name: 'shape',
    draggable,
    hitStrokeWidth: HIT_BAND,
    perfectDrawEnabled: false,
    ...glow,
    onDragEnd: (event: Konva.KonvaEventObject<DragEvent>) => {
      const node = event.target;
      const baseX = placedByPoints ? 0 : (shape as { x: number }).x;
      const baseY = placedByPoints ? 0 : (shape as { y: number }).y;
      const dx = node.x() - baseX;
      const dy = node.y() - baseY;
      if (placedByPoints) node.position({ x: 0, y: 0 });
      if (dx !== 0 || dy !== 0) onMoved?.(shape.id, dx, dy);
    },
  };
  switch (shape.type) {
    case 'rectangle':
      return (
        <Rect
          {...common}
          x={shape.x}
          y={shape.y}
          width={shape.width}
          height={shape.height}
          stroke={shape.color}
          strokeWidth={shape.strokeWidth}
          fill={SEE_THROUGH}
        />
      );
    case 'circle':
      return (
        <Ellipse
          {...common}
          x={shape.x}
          y={shape.y}
          radiusX={shape.radiusX}
          radiusY={shape.radiusY}
          stroke={shape.color}
          strokeWidth={shape.strokeWidth}
          fill={SEE_THROUGH}
        />
      );
    case 'arrow':
      return <ArrowLine {...common} points={shape.points} color={shape.color} strokeWidth={shape.strokeWidth} />;
    case 'pen':
      return <PenLine {...common} points={shape.points} color={shape.color} strokeWidth={shape.strokeWidth} />;
    case 'text':
      return (
        <Text
          {...common}
          x={shape.x}
          y={shape.y}
          text={shape.text}
          fill={shape.color}
          fontSize={shape.fontSize}
          fontFamily="Arial"
          lineHeight={1}
        />
      );
    case 'blur':
      return <BlurNode {...common} shape={shape} capture={capture} />;
  }
});

type LineProps = Omit<Konva.LineConfig, 'points'> & { points: number[]; color: string; strokeWidth: number };

export function ArrowLine({ points, color, strokeWidth, ...rest }: LineProps) {
  const head = arrowHeadSize(strokeWidth);
  return (
    <Arrow
      {...rest}
      points={points}
      stroke={color}
      fill={color}
      strokeWidth={strokeWidth}
      pointerLength={head}
      pointerWidth={head}
    />
  );
}

export function PenLine({ points, color, strokeWidth, ...rest }: LineProps) {
  return (
    <Line
      {...rest}
      points={points}
      stroke={color}
      strokeWidth={strokeWidth}
      tension={0.4}
      lineCap="round"
      lineJoin="round"
    />
  );
}

// The blurred picture is made again only when the box, the radius or the
// capture changes; while the shape is dragged the last one moves along.
function BlurNode({ shape, capture, ...rest }: Omit<Konva.ImageConfig, 'image'> & { shape: BlurShape; capture: Capture }) {
  const { x, y, width, height, blurRadius } = shape;
  const { image, natural, display, pixelRatio } = capture;
  const picture = useMemo(
    () => blurPicture(image, natural, { x, y, width, height, blurRadius }, display, pixelRatio),
    [image, natural, display, pixelRatio, x, y, width, height, blurRadius],
  );
  return <KonvaImage {...rest} image={picture} x={x} y={y} width={width} height={height} />;
}
