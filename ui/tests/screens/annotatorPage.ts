// Helpers for driving the annotator page in Chromium: a made-up capture served
// to it, drags on its canvas, and the exported picture decoded again.

import type { Screen } from './harness';

export type CaptureKind = 'grid' | 'text' | 'desktop' | 'grey';

// Paints a capture in the page and answers its PNG file. "grid" is a light
// page with a one-pixel checkerboard in the top-left 64 × 64 pixels, so a
// picture that was scaled on the way loses it; "text" is a line of bold
// black words on white, centred in height and starting 40 pixels in; "grey"
// is plain mid grey (#808080).
export async function paintCapture(
  s: Screen,
  width: number,
  height: number,
  kind: CaptureKind,
  text: { words: string; size: number } = { words: '', size: 0 },
): Promise<Buffer> {
  const base64 = await s.page.evaluate(
    async ([w, h, k, words, size]) => {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext('2d')!;
      g.fillStyle = k === 'grid' ? '#f1f5f9' : k === 'grey' ? '#808080' : '#ffffff';
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#000000';
      if (k === 'desktop') {
        const sky = g.createLinearGradient(0, 0, w, h);
        sky.addColorStop(0, '#1e1b4b');
        sky.addColorStop(1, '#0e7490');
        g.fillStyle = sky;
        g.fillRect(0, 0, w, h);
        g.fillStyle = '#f8fafc';
        g.fillRect(60, 50, w - 120, h - 100);
        g.fillStyle = '#e2e8f0';
        g.fillRect(60, 50, w - 120, 40);
        g.fillStyle = '#0f172a';
        g.font = 'bold 26px "DejaVu Sans", sans-serif';
        g.fillText('Quarterly report', 90, 140);
        g.font = '17px "DejaVu Sans", sans-serif';
        const lines = [
          'Revenue grew 14% over the last quarter, led by the new plans.',
          'Account: ACME-2291-0042    Contact: billing@example.com',
          'Support tickets fell by a third after the March release.',
          'Next steps: ship the annotator on Friday, then review.',
        ];
        lines.forEach((line, i) => g.fillText(line, 90, 190 + i * 34));
      } else if (k === 'grey') {
        // Plain: nothing more.
      } else if (k === 'grid') {
        for (let y = 0; y < 64; y++) for (let x = 0; x < 64; x++) if ((x + y) % 2) g.fillRect(x, y, 1, 1);
      } else {
        g.font = `bold ${size}px "DejaVu Sans", sans-serif`;
        g.textBaseline = 'middle';
        g.fillText(words, 40, h / 2);
      }
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let binary = '';
      for (const b of bytes) binary += String.fromCharCode(b);
      return btoa(binary);
    },
    [width, height, kind, text.words, text.size] as const,
  );
  return Buffer.from(base64, 'base64');
}

// Serves a capture, sends "annotator-load" with its address and waits for
// the canvas.
export async function loadCapture(s: Screen, png: Buffer, name = 'cap-1.png'): Promise<string> {
  const url = await s.serve('/captures/' + name, png);
  await s.event('annotator-load', { path: url });
  await s.page.locator('.an-stage canvas').first().waitFor();
  return url;
}

export interface At {
  x: number;
  y: number;
}

// How many screen pixels one display pixel of the drawing takes (the zoom).
export async function viewOf(s: Screen): Promise<number> {
  return s.page.evaluate(() => (window as any).Konva.stages[0].scaleX() as number);
}

// Page position of a point given in display pixels of the drawing.
export async function onCanvas(s: Screen, at: At): Promise<At> {
  const box = await s.page.locator('.an-stage').boundingBox();
  if (!box) throw new Error('no canvas');
  const view = await viewOf(s);
  return { x: box.x + at.x * view, y: box.y + at.y * view };
}

export async function drag(s: Screen, from: At, to: At, steps = 6): Promise<void> {
  const a = await onCanvas(s, from);
  const b = await onCanvas(s, to);
  await s.page.mouse.move(a.x, a.y);
  await s.page.mouse.down();
  await s.page.mouse.move(b.x, b.y, { steps });
  await s.page.mouse.up();
}

export async function click(s: Screen, at: At): Promise<void> {
  const p = await onCanvas(s, at);
  await s.page.mouse.click(p.x, p.y);
}

export type Rgba = [number, number, number, number];

// The colour of display pixels on the shapes layer as the screen shows it.
// Konva redraws on the next animation frame after a change, so the pixels are
// read two frames later.
export async function shapePixels(s: Screen, points: At[]): Promise<Rgba[]> {
  return s.page.evaluate(async (ps) => {
    for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(done));
    const canvas = document.querySelectorAll<HTMLCanvasElement>('.an-stage canvas')[1]!;
    const g = canvas.getContext('2d')!;
    const view = (window as any).Konva.stages[0].scaleX() as number;
    const ratio = (canvas.width / canvas.getBoundingClientRect().width) * view;
    return ps.map((p) => Array.from(g.getImageData(Math.round(p.x * ratio), Math.round(p.y * ratio), 1, 1).data) as Rgba);
  }, points);
}

export interface Decoded {
  signature: number[];
  width: number;
  height: number;
  pixels: Rgba[];
}

// Decodes the PNG handed to write_annotated_image (the n-th call) and reads
// the given pixels of it.
export async function decodeExport(s: Screen, points: At[], n = 1): Promise<Decoded> {
  return s.page.evaluate(
    async ([ps, index]) => {
      const calls = (window as any).__fake.calls.filter((c: any) => c.name === 'write_annotated_image');
      const bytes = Uint8Array.from(calls[index - 1].args.bytes as number[]);
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d')!;
      g.drawImage(bitmap, 0, 0);
      return {
        signature: Array.from(bytes.slice(0, 8)),
        width: bitmap.width,
        height: bitmap.height,
        pixels: ps.map((p) => Array.from(g.getImageData(p.x, p.y, 1, 1).data) as Rgba),
      };
    },
    [points, n] as const,
  );
}

export interface Difference {
  width: number;
  height: number;
  // Pixels of the export that differ from the capture in any channel, and
  // the box around them ([left, top, right, bottom], inclusive), or null.
  count: number;
  box: [number, number, number, number] | null;
}

// Compares the n-th exported PNG with the capture's PNG file, pixel by pixel.
export async function differenceFrom(s: Screen, source: Buffer, n = 1): Promise<Difference> {
  return s.page.evaluate(
    async ([base64, index]) => {
      const pixels = async (blob: Blob) => {
        const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = canvas.getContext('2d')!;
        g.drawImage(bitmap, 0, 0);
        return g.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const calls = (window as any).__fake.calls.filter((c: any) => c.name === 'write_annotated_image');
      const out = await pixels(new Blob([Uint8Array.from(calls[index - 1].args.bytes as number[])], { type: 'image/png' }));
      const source = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const original = await pixels(new Blob([source], { type: 'image/png' }));
      if (out.width !== original.width || out.height !== original.height) {
        return { width: out.width, height: out.height, count: -1, box: null };
      }
      let count = 0;
      let box: [number, number, number, number] | null = null;
      for (let y = 0; y < out.height; y++) {
        for (let x = 0; x < out.width; x++) {
          const i = (y * out.width + x) * 4;
          if (
            out.data[i] === original.data[i] &&
            out.data[i + 1] === original.data[i + 1] &&
            out.data[i + 2] === original.data[i + 2] &&
            out.data[i + 3] === original.data[i + 3]
          ) {
            continue;
          }
          count++;
          box = box
            ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)]
            : [x, y, x, y];
        }
      }
      return { width: out.width, height: out.height, count, box };
    },
    [source.toString('base64'), n] as const,
  );
}

// The bytes of the n-th exported PNG.
export async function exportedBytes(s: Screen, n = 1): Promise<Buffer> {
  const bytes = await s.page.evaluate(
    (index) => (window as any).__fake.calls.filter((c: any) => c.name === 'write_annotated_image')[index - 1].args.bytes,
    n,
  );
  return Buffer.from(bytes as number[]);
}

export const isRed = ([r, g, b, a]: Rgba) => r > 200 && g < 90 && b < 90 && a > 200;

// How many shapes the canvas holds (Konva keeps its stages on the window).
export async function shapeCount(s: Screen): Promise<number> {
  return s.page.evaluate(() => (window as any).Konva.stages[0].find('.shape').length as number);
}
