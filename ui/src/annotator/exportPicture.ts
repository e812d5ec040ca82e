// Renders the finished drawing as a PNG file at the capture's own size.

import type Konva from 'konva';
import type { Capture } from './ShapeNode';

// The capture itself goes into the picture pixel for pixel, untouched by any
// scaling: only the shapes layer is drawn again, at 1 / scale of the drawing,
// so that every shape grows with the picture. What the window shows (the
// view's zoom, the selection glow) is left out. The encoding runs in the
// browser's own encoder as a blob, which spares a base64 round trip through
// millions of characters.
export async function renderPng(stage: Konva.Stage | null, capture: Capture, scale: number): Promise<number[]> {
  if (!stage) throw 'stage not ready';
  const { image, natural, display } = capture;
  const picture = document.createElement('canvas');
  picture.width = natural.width;
  picture.height = natural.height;
  const g = picture.getContext('2d');
  if (!g) throw 'no canvas to draw the picture on';
  g.drawImage(image, 0, 0);

  const shapes = stage.getLayers()[1];
  if (shapes && shapes.hasChildren()) {
    const view = stage.scaleX() || 1;
    const glowing = shapes.find('.shape').filter((node) => (node as Konva.Shape).shadowEnabled());
    for (const node of glowing) (node as Konva.Shape).shadowEnabled(false);
    try {
      const drawn = shapes.toCanvas({
        x: 0,
        y: 0,
        width: display.width * view,
        height: display.height * view,
        pixelRatio: 1 / (scale * view),
      });
      g.drawImage(drawn, 0, 0, natural.width, natural.height);
    } finally {
      for (const node of glowing) (node as Konva.Shape).shadowEnabled(true);
    }
  }

  const blob = await new Promise<Blob | null>((done) => picture.toBlob(done, 'image/png'));
  if (!blob) throw 'the picture could not be encoded';
  return byteList(new Uint8Array(await blob.arrayBuffer()));
}

// The bytes as the plain list of numbers the command takes. Filled into a
// zeroed list, which the engine keeps as packed small integers: three to four
// times faster than Array.from on millions of bytes.
function byteList(bytes: Uint8Array): number[] {
  const list = new Array<number>(bytes.length).fill(0);
  for (let i = 0; i < bytes.length; i++) list[i] = bytes[i]!;
  return list;
}
