// Renders the finished drawing as a PNG file at the capture's own size.

import type Konva from 'konva';

// Both layers drawn at 1 / scale, so the picture has the capture's natural
// size and every shape grows with it. The selection glow belongs to the
// editor, not to the picture, so it is left out.
export function renderPng(stage: Konva.Stage | null, scale: number): number[] {
  if (!stage) throw 'stage not ready';
  const glowing = stage.find('.shape').filter((node) => (node as Konva.Shape).shadowEnabled());
  for (const node of glowing) (node as Konva.Shape).shadowEnabled(false);
  try {
    return dataUrlBytes(stage.toDataURL({ mimeType: 'image/png', pixelRatio: 1 / scale }));
  } finally {
    for (const node of glowing) (node as Konva.Shape).shadowEnabled(true);
  }
}

// The bytes behind a base64 data address.
export function dataUrlBytes(dataUrl: string): number[] {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) throw 'malformed data URL';
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Array<number>(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
