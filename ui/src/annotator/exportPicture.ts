// Renders the finished drawing as a PNG file at the capture's own size.

import type Konva from 'konva';

// Both layers drawn at 1 / scale, so the picture has the capture's natural
// size and every shape grows with it. The selection glow belongs to the
// editor, not to the picture, so it is left out. The encoding runs in the
// browser's own encoder as a blob, which spares a base64 round trip through
// millions of characters.
export async function renderPng(stage: Konva.Stage | null, scale: number): Promise<number[]> {
  if (!stage) throw 'stage not ready';
  const glowing = stage.find('.shape').filter((node) => (node as Konva.Shape).shadowEnabled());
  for (const node of glowing) (node as Konva.Shape).shadowEnabled(false);
  let encoded: Promise<Blob>;
  try {
    // The picture is drawn before toBlob returns; only the encoding is left.
    encoded = stage.toBlob({ mimeType: 'image/png', pixelRatio: 1 / scale });
  } finally {
    for (const node of glowing) (node as Konva.Shape).shadowEnabled(true);
  }
  const blob = await encoded;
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
