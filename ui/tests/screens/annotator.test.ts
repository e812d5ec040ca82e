import { describe, expect, it } from 'vitest';
import { screensInChromium, type Screen, type ScreenOptions } from './harness';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  click,
  decodeExport,
  differenceFrom,
  drag,
  isRed,
  loadCapture,
  paintCapture,
  shapeCount,
  shapePixels,
} from './annotatorPage';

const ORIGIN = 'http://pixelnook.localhost';
// Room for a 1600 × 900 drawing above the window's bar.
const openScreen = screensInChromium({ window: 'annotator', viewport: { width: 1720, height: 1040 } });

async function openWith(width: number, height: number, options: ScreenOptions = {}): Promise<Screen> {
  const s = await openScreen(options);
  await s.page.locator('.an-status').waitFor();
  await loadCapture(s, await paintCapture(s, width, height, 'grid'));
  return s;
}

const undoButton = (s: Screen) => s.page.getByRole('button', { name: 'Undo', exact: true });
const redoButton = (s: Screen) => s.page.getByRole('button', { name: 'Redo', exact: true });
const toolButton = (s: Screen, name: string) => s.page.locator(`.an-tool[data-tool="${name}"]`);

// How many steps Undo takes before it is disabled again.
async function undoAll(s: Screen): Promise<number> {
  let steps = 0;
  while (await undoButton(s).isEnabled()) {
    await undoButton(s).click();
    steps++;
    if (steps > 60) break;
  }
  return steps;
}

// The contrast between the text typed into the editing box and the box
// behind it, read off a screenshot of the box: the box's colour is the one
// most of its pixels have, the text's the one standing furthest from it.
async function typedContrast(s: Screen, png: Buffer): Promise<number> {
  const pixels = await s.page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d')!;
    g.drawImage(bitmap, 0, 0);
    return Array.from(g.getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, png.toString('base64'));
  const luminance = (r: number, g: number, b: number) => {
    const lin = (v: number) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const counts = new Map<string, number>();
  for (let i = 0; i < pixels.length; i += 4) {
    const key = `${pixels[i]},${pixels[i + 1]},${pixels[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0]![0].split(',').map(Number);
  const lb = luminance(background[0]!, background[1]!, background[2]!);
  let best = 1;
  for (let i = 0; i < pixels.length; i += 4) {
    const l = luminance(pixels[i]!, pixels[i + 1]!, pixels[i + 2]!);
    best = Math.max(best, (Math.max(l, lb) + 0.05) / (Math.min(l, lb) + 0.05));
  }
  return best;
}

describe('annotator in Chromium', () => {
  it('shows a 3200 × 1800 capture at 1600 × 900 and exports it at 3200 × 1800 with doubled strokes', async () => {
    const stored = '/cache/captures/annotated-1765659000000000000.png';
    const s = await openWith(3200, 1800, { answers: { write_annotated_image: { value: stored } } });
    const box = (await s.page.locator('.an-stage').boundingBox())!;
    expect([box.width, box.height]).toEqual([1600, 900]);
    const image = await s.page.locator('.an-stage canvas').first().evaluate((c: HTMLCanvasElement) => [c.width, c.height]);
    expect(image).toEqual([1600, 900]);

    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 300, y: 200 });
    await s.page.getByRole('button', { name: 'Done' }).click();
    await s.waitForCall('emit:upload-from-path');

    // The rectangle's left edge is 4 display pixels wide at x = 100, so 8
    // pixels around x = 200 in the picture; the checkerboard keeps its
    // one-pixel squares, so the capture was not scaled on the way.
    const row = Array.from({ length: 40 }, (_, i) => ({ x: 180 + i, y: 300 }));
    const checker = [{ x: 1, y: 0 }, { x: 2, y: 0 }, { x: 3, y: 0 }];
    const out = await decodeExport(s, [...checker, ...row]);
    expect(out.signature).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    expect([out.width, out.height]).toEqual([3200, 1800]);
    expect(out.pixels.slice(0, 3).map(([r]) => r < 50)).toEqual([true, false, true]);
    const red = out.pixels.slice(3).filter(isRed).length;
    expect(red).toBeGreaterThanOrEqual(7);
    expect(red).toBeLessThanOrEqual(9);

    // The drawing is stored before the original capture goes: nothing under
    // a blur stays behind in the captures folder.
    const names = await s.names();
    const tail = names.slice(names.indexOf('write_annotated_image'));
    expect(tail).toEqual(['write_annotated_image', 'discard_capture', 'shell:window.hide', 'emit:upload-from-path']);
    expect((await s.waitForCall('discard_capture')).args).toEqual({ imagePath: `${ORIGIN}/captures/cap-1.png` });
    const emitted = await s.waitForCall('emit:upload-from-path');
    expect(emitted.args).toEqual({ event: 'upload-from-path', payload: { path: stored } });
    // The drawing is gone after Done, and the tool is back to select.
    expect(await undoButton(s).isDisabled()).toBe(true);
    expect(await toolButton(s, 'select').getAttribute('aria-pressed')).toBe('true');
  });

  it('names its window in the page language', async () => {
    const s = await openScreen();
    await s.page.waitForFunction(() => document.title === 'PixelNook Annotator');
    await s.event('language-changed', 'ar');
    await s.page.waitForFunction(() => document.title === 'محرر التعليقات في PixelNook');
  });

  it('fits a full-screen capture into the window above its bar, offers 100%, and stores it pixel for pixel', async () => {
    const s = await openScreen({ viewport: { width: 1100, height: 760 }, answers: { write_annotated_image: { value: '/cache/captures/annotated-1.png' } } });
    await s.page.locator('.an-status').waitFor();
    const source = await paintCapture(s, 1920, 1080, 'desktop');
    await loadCapture(s, source);
    const area = s.page.locator('.an-area');
    const stage = (await s.page.locator('.an-stage').boundingBox())!;
    const bar = (await s.page.locator('.an-actions').boundingBox())!;
    const tools = (await s.page.locator('.an-toolbar').boundingBox())!;
    // The whole picture, beside the tools and above the bar, uses the room
    // and keeps its shape; nothing scrolls.
    expect(stage.x).toBeGreaterThanOrEqual(tools.x + tools.width);
    expect(stage.x + stage.width).toBeLessThanOrEqual(1100);
    expect(stage.y).toBeGreaterThanOrEqual(0);
    expect(stage.y + stage.height).toBeLessThanOrEqual(bar.y);
    expect(stage.width).toBeGreaterThan(950);
    expect(Math.abs(stage.width / stage.height - 16 / 9)).toBeLessThan(0.01);
    expect(await area.evaluate((e) => [e.scrollWidth <= e.clientWidth, e.scrollHeight <= e.clientHeight])).toEqual([true, true]);
    const fit = s.page.getByRole('button', { name: 'Fit', exact: true });
    const actual = s.page.getByRole('button', { name: '100%', exact: true });
    expect(await fit.getAttribute('aria-pressed')).toBe('true');
    expect(await actual.getAttribute('aria-pressed')).toBe('false');

    // Nothing drawn: the stored picture is the capture, every pixel of it.
    const done = s.page.getByRole('button', { name: 'Done' });
    await done.click();
    await s.waitForCall('emit:upload-from-path');
    expect(await differenceFrom(s, source, 1)).toEqual({ width: 1920, height: 1080, count: 0, box: null });

    // A rectangle drawn on the fitted picture (display pixels of the 1600 ×
    // 900 drawing), then seen at 100 %: one capture pixel on one screen
    // pixel, where the window scrolls.
    await s.page.keyboard.press('r');
    await drag(s, { x: 400, y: 300 }, { x: 800, y: 500 });
    await s.shot('annotator-fitted', { readme: true });
    await actual.click();
    const full = (await s.page.locator('.an-stage').boundingBox())!;
    expect([full.width, full.height]).toEqual([1920, 1080]);
    expect(await area.evaluate((e) => e.scrollWidth > e.clientWidth && e.scrollHeight > e.clientHeight)).toBe(true);
    expect(await actual.getAttribute('aria-pressed')).toBe('true');
    expect(isRed((await shapePixels(s, [{ x: 400, y: 400 }]))[0]!)).toBe(true);
    await fit.click();
    expect((await s.page.locator('.an-stage').boundingBox())!.width).toBe(stage.width);

    // Only the rectangle differs from the capture: its box at 1.2 times the
    // drawing, (480, 360) to (960, 600), with half its 4.8-pixel line outside.
    await done.click();
    await s.waitForCall('emit:upload-from-path', 2);
    const drawn = await differenceFrom(s, source, 2);
    expect([drawn.width, drawn.height]).toEqual([1920, 1080]);
    expect(drawn.count).toBeGreaterThan(4000);
    const [left, top, right, bottom] = drawn.box!;
    expect(left).toBeGreaterThanOrEqual(480 - 4);
    expect(top).toBeGreaterThanOrEqual(360 - 4);
    expect(right).toBeLessThanOrEqual(960 + 4);
    expect(bottom).toBeLessThanOrEqual(600 + 4);
  });

  it('keeps the text being typed readable whatever its colour and the capture under it (contrast at least 4.5:1)', async () => {
    const s = await openScreen({ viewport: { width: 1100, height: 760 } });
    await s.page.locator('.an-status').waitFor();
    await loadCapture(s, await paintCapture(s, 900, 520, 'grey'));
    const colours = ['#22C55E', '#EF4444', '#F59E0B', '#3B82F6', '#A855F7', '#FFFFFF', '#1E3A8A', '#777777'];
    for (const [i, colour] of colours.entries()) {
      await s.page.locator('.an-picker').fill(colour.toLowerCase());
      await toolButton(s, 'text').click();
      await click(s, { x: 60 + (i % 4) * 200, y: 80 + Math.floor(i / 4) * 200 });
      const box = s.page.locator('.an-text-editor');
      await box.waitFor();
      await s.page.keyboard.type('Ship it');
      if (colour === '#22C55E') await s.shot('annotator-text-typing', { readme: true });
      const ratio = await typedContrast(s, await box.screenshot());
      expect(ratio, colour).toBeGreaterThanOrEqual(4.5);
      await s.page.keyboard.press('Enter');
      await box.waitFor({ state: 'detached' });
    }
  });

  it('asks before Cancel throws a drawing away, and not when nothing is drawn', async () => {
    const s = await openWith(800, 600);
    const cancel = s.page.getByRole('button', { name: 'Cancel' });
    const question = s.page.getByRole('alertdialog');
    const hides = async () => (await s.names()).filter((n) => n === 'shell:window.hide').length;

    // An untouched capture goes without a question.
    await cancel.click();
    await s.waitForCall('shell:window.hide');
    expect(await question.count()).toBe(0);

    // A drawing: the question; Escape and "Keep editing" keep everything.
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 300, y: 250 });
    await cancel.click();
    await question.waitFor();
    expect(await question.getByRole('heading').textContent()).toBe('Discard your drawing?');
    expect(await s.page.evaluate(() => document.activeElement?.textContent)).toBe('Keep editing');
    await s.shot('annotator-discard', { readme: true });
    // The tool keys rest while the question is open.
    await s.page.keyboard.press('o');
    expect(await toolButton(s, 'rectangle').getAttribute('aria-pressed')).toBe('true');
    await s.page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    await cancel.click();
    await question.getByRole('button', { name: 'Keep editing' }).click();
    await question.waitFor({ state: 'detached' });
    expect(await hides()).toBe(1);
    expect(await shapeCount(s)).toBe(1);

    // "Discard" throws it away and hides the window.
    await cancel.click();
    await question.getByRole('button', { name: 'Discard' }).click();
    await s.waitForCall('shell:window.hide', 2);
    expect(await undoButton(s).isDisabled()).toBe(true);
    expect(await s.names()).not.toContain('write_annotated_image');

    // Drawn and undone again: nothing is left to lose.
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 300, y: 250 });
    await s.page.keyboard.press('Control+z');
    await cancel.click();
    await s.waitForCall('shell:window.hide', 3);
    expect(await question.count()).toBe(0);
  });

  it('asks in the page language', async () => {
    const ar = JSON.parse(readFileSync(join(__dirname, '../../../locales/ar.json'), 'utf8')) as Record<string, string>;
    const s = await openScreen({ viewport: { width: 1100, height: 760 }, answers: { get_language: { value: 'ar' } } });
    await s.page.locator('.an-status').waitFor();
    await loadCapture(s, await paintCapture(s, 1920, 1080, 'desktop'));
    await s.page.waitForFunction(() => document.documentElement.lang === 'ar');
    await s.page.keyboard.press('r');
    await drag(s, { x: 300, y: 200 }, { x: 700, y: 420 });
    await s.shot('annotator-fitted-ar', { readme: true });
    await s.page.getByRole('button', { name: ar['annotator.cancel'], exact: true }).click();
    const question = s.page.getByRole('alertdialog');
    await question.waitFor();
    expect(await question.getByRole('heading').textContent()).toBe(ar['annotator.discard.title']);
    expect(await question.getByRole('button').allTextContents()).toEqual([ar['annotator.discard.keep'], ar['annotator.discard.confirm']]);
    await s.shot('annotator-discard-ar', { readme: true });
  });

  it('a click without a drag adds nothing, whatever the drawing tool', async () => {
    const s = await openWith(800, 600);
    for (const key of ['r', 'o', 'b', 'a', 'p']) {
      await s.page.keyboard.press(key);
      await click(s, { x: 200, y: 200 });
      expect(await undoButton(s).isDisabled(), key).toBe(true);
    }
    // A drag of 3 pixels is below the smallest shape, a drag of 4 is not.
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 103, y: 200 });
    expect(await undoButton(s).isDisabled()).toBe(true);
    await drag(s, { x: 100, y: 100 }, { x: 104, y: 104 });
    expect(await undoButton(s).isEnabled()).toBe(true);
  });

  it('keeps the last 50 of 51 changes, and a new change after an undo empties redo', async () => {
    const s = await openWith(800, 600);
    await s.page.keyboard.press('r');
    for (let i = 0; i < 51; i++) {
      const x = 10 + (i % 17) * 45;
      const y = 10 + Math.floor(i / 17) * 60;
      await drag(s, { x, y }, { x: x + 30, y: y + 40 }, 2);
    }
    expect(await undoAll(s)).toBe(50);
    // The first rectangle is the one change that fell out of the history.
    const [first, second] = await shapePixels(s, [{ x: 10, y: 30 }, { x: 55, y: 30 }]);
    expect(isRed(first!)).toBe(true);
    expect(isRed(second!)).toBe(false);

    await redoButton(s).click();
    await redoButton(s).click();
    expect(await redoButton(s).isEnabled()).toBe(true);
    await drag(s, { x: 300, y: 400 }, { x: 360, y: 460 });
    expect(await redoButton(s).isDisabled()).toBe(true);
    await s.page.keyboard.press('Control+z');
    expect(await redoButton(s).isEnabled()).toBe(true);
    await s.page.keyboard.press('Control+y');
    expect(await redoButton(s).isDisabled()).toBe(true);
  });

  it('R typed in a text box types R and keeps the text tool; an empty box leaves nothing', async () => {
    const s = await openWith(800, 600);
    await s.page.keyboard.press('t');
    await click(s, { x: 100, y: 100 });
    const box = s.page.locator('.an-text-editor');
    await box.waitFor();
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true);
    await s.page.keyboard.type('Ready Room');
    await s.page.keyboard.press('Shift+Enter');
    await s.page.keyboard.type('VPROATB');
    expect(await box.inputValue()).toBe('Ready Room\nVPROATB');
    expect(await toolButton(s, 'text').getAttribute('aria-pressed')).toBe('true');
    await s.shot('annotator-text-editing');
    await s.page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });
    // The committed text is drawn in its colour where the box was (on
    // Konva's next frame, which a loaded machine gives late).
    const drawn = () =>
      s.page.evaluate(() => {
        const c = document.querySelectorAll<HTMLCanvasElement>('.an-stage canvas')[1]!;
        const d = c.getContext('2d')!.getImageData(100, 100, 200, 40).data;
        let red = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i]! > 200 && d[i + 1]! < 90 && d[i + 3]! > 200) red++;
        return red;
      });
    await expect.poll(drawn, { timeout: 5000 }).toBeGreaterThan(50);

    // A box closed with nothing but spaces in it leaves no shape behind.
    await click(s, { x: 400, y: 300 });
    await box.waitFor();
    await s.page.keyboard.type('   ');
    await s.page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
    expect(await shapeCount(s)).toBe(1);
    // The typed text was one step, and the empty box none: one undo clears it.
    await s.page.keyboard.press('Control+z');
    expect(await shapeCount(s)).toBe(0);
    expect(await undoButton(s).isDisabled()).toBe(true);
  });

  it('the select tool picks, drags as one undo step and deletes a shape', async () => {
    const s = await openWith(800, 600);
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 200, y: 180 });
    await s.page.keyboard.press('a');
    await drag(s, { x: 300, y: 300 }, { x: 450, y: 380 });
    await s.page.keyboard.press('v');

    // Inside the rectangle, off its outline, still hits it: move it by 100.
    await drag(s, { x: 150, y: 140 }, { x: 250, y: 140 }, 8);
    let [oldEdge, newEdge] = await shapePixels(s, [{ x: 100, y: 140 }, { x: 300, y: 140 }]);
    expect([isRed(oldEdge!), isRed(newEdge!)]).toEqual([false, true]);
    await s.page.keyboard.press('Control+z');
    [oldEdge, newEdge] = await shapePixels(s, [{ x: 100, y: 140 }, { x: 300, y: 140 }]);
    expect([isRed(oldEdge!), isRed(newEdge!)]).toEqual([true, false]);

    // The arrow is picked within 7 pixels of its line, then Delete removes it.
    await click(s, { x: 375 + 4, y: 340 - 6 });
    await s.page.keyboard.press('Delete');
    const [arrow] = await shapePixels(s, [{ x: 375, y: 340 }]);
    expect(isRed(arrow!)).toBe(false);
    // Delete with nothing selected does nothing.
    await s.page.keyboard.press('Delete');
    await s.page.keyboard.press('Control+z');
    expect(isRed((await shapePixels(s, [{ x: 375, y: 340 }]))[0]!)).toBe(true);
    // With a drawing tool the shapes cannot be dragged: the drag draws instead.
    await s.page.keyboard.press('p');
    await drag(s, { x: 150, y: 140 }, { x: 250, y: 240 }, 8);
    expect(isRed((await shapePixels(s, [{ x: 100, y: 140 }]))[0]!)).toBe(true);
  });

  it('a refused export keeps the drawing and the window, and says why', async () => {
    const s = await openWith(800, 600, { answers: { write_annotated_image: { error: 'image payload too large' } } });
    await s.page.keyboard.press('o');
    await drag(s, { x: 100, y: 100 }, { x: 300, y: 250 });
    await s.page.getByRole('button', { name: 'Done' }).click();
    const notify = await s.waitForCall('shell:notify');
    expect(notify.args).toEqual({ title: 'PixelNook · Error', body: 'image payload too large' });
    expect(await s.names()).not.toContain('shell:window.hide');
    expect(await s.names()).not.toContain('emit:upload-from-path');
    expect(await undoButton(s).isEnabled()).toBe(true);
    expect(await s.page.getByRole('button', { name: 'Done' }).isEnabled()).toBe(true);

    await s.answer('write_annotated_image', { value: '/cache/captures/annotated-100.png' });
    await s.page.getByRole('button', { name: 'Done' }).click();
    const sent = await s.waitForCall('emit:upload-from-path');
    expect(sent.args.payload).toEqual({ path: '/cache/captures/annotated-100.png' });
  });

  it('Done is ignored while an export runs; Cancel throws the drawing away without a file', async () => {
    const s = await openWith(800, 600, { answers: { write_annotated_image: { hold: true } } });
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 300, y: 250 });
    const done = s.page.getByRole('button', { name: 'Done' });
    await done.click();
    await s.waitForCall('write_annotated_image');
    expect(await done.isDisabled()).toBe(true);
    expect(await s.page.getByRole('button', { name: 'Cancel' }).isDisabled()).toBe(true);
    await s.release('write_annotated_image', { ok: false, error: 'disk full' });
    await s.waitForCall('shell:notify');
    // A failed export keeps the capture for another try.
    expect(await s.names()).not.toContain('discard_capture');
    await s.page.getByRole('button', { name: 'Cancel' }).click();
    await s.page.getByRole('alertdialog').getByRole('button', { name: 'Discard' }).click();
    await s.waitForCall('shell:window.hide');
    expect((await s.names()).filter((n) => n === 'write_annotated_image')).toHaveLength(1);
    expect(await undoButton(s).isDisabled()).toBe(true);
    // Cancelled, the capture is of no more use.
    expect((await s.waitForCall('discard_capture')).args).toEqual({ imagePath: `${ORIGIN}/captures/cap-1.png` });
  });

  it('a new capture in place of one that was neither shared nor cancelled deletes the one before', async () => {
    const s = await openWith(800, 600);
    await loadCapture(s, await paintCapture(s, 640, 480, 'grid'), 'cap-2.png');
    expect((await s.waitForCall('discard_capture')).args).toEqual({ imagePath: `${ORIGIN}/captures/cap-1.png` });
    // The same capture loaded again is still in use.
    await loadCapture(s, await paintCapture(s, 640, 480, 'grid'), 'cap-2.png');
    await s.page.waitForTimeout(200);
    expect((await s.names()).filter((n) => n === 'discard_capture')).toHaveLength(1);
  });

  it('a capture that cannot be loaded shows why, and Done stays off', async () => {
    const s = await openScreen({ search: '?window=annotator&path=%2Fno%2Fsuch%2Fcap-1.png' });
    // The page asks the capture scheme, which Chromium cannot reach here.
    s.problems.length = 0;
    await s.page.getByRole('alert').waitFor();
    expect(await s.page.getByRole('alert').textContent()).toBe('image load failed');
    expect(await s.page.getByRole('button', { name: 'Done' }).isDisabled()).toBe(true);
    s.problems.length = 0;
  });

  it('each tool adds one shape where it is used', async () => {
    const s = await openScreen({ viewport: { width: 1100, height: 760 } });
    await s.page.locator('.an-status').waitFor();
    await loadCapture(s, await paintCapture(s, 900, 520, 'desktop'));
    const uses: [string, () => Promise<void>][] = [
      ['pen', () => drag(s, { x: 110, y: 420 }, { x: 300, y: 380 }, 12)],
      ['rectangle', () => drag(s, { x: 80, y: 110 }, { x: 330, y: 152 })],
      ['circle', () => drag(s, { x: 560, y: 300 }, { x: 760, y: 400 })],
      ['arrow', () => drag(s, { x: 760, y: 120 }, { x: 580, y: 190 })],
      ['text', async () => {
        await click(s, { x: 340, y: 400 });
        await s.page.keyboard.type('Ship it!');
        await s.page.keyboard.press('Enter');
      }],
      ['blur', () => drag(s, { x: 84, y: 207 }, { x: 560, y: 233 })],
    ];
    for (const [i, [tool, use]] of uses.entries()) {
      await toolButton(s, tool).click();
      await use();
      expect(await shapeCount(s), tool).toBe(i + 1);
      await s.shot('annotator-' + tool, { readme: true });
    }
    await toolButton(s, 'select').click();
    await click(s, { x: 80, y: 130 });
    await s.shot('annotator-select', { readme: true });
  });

  it.each(['ar', 'he', 'fa'])('lays out right to left in %s', async (language) => {
    const s = await openWith(800, 600, { answers: { get_language: { value: language } } });
    await s.page.waitForFunction((code) => document.documentElement.lang === code, language);
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    const bar = (await s.page.locator('.an-toolbar').boundingBox())!;
    const stage = (await s.page.locator('.an-stage').boundingBox())!;
    const actions = (await s.page.locator('.an-actions').boundingBox())!;
    expect(bar.x).toBeGreaterThan(stage.x + stage.width);
    expect(actions.x).toBeLessThan(200);
    // Undo's arrow points back the way the page reads.
    const glyph = s.page.locator('.an-history-glyph').first();
    expect(await glyph.evaluate((el) => getComputedStyle(el).transform)).toBe('matrix(-1, 0, 0, 1, 0, 0)');
    // The canvas keeps its own left-to-right coordinates.
    await s.page.keyboard.press('r');
    await drag(s, { x: 100, y: 100 }, { x: 200, y: 200 });
    expect(isRed((await shapePixels(s, [{ x: 100, y: 150 }]))[0]!)).toBe(true);
    if (language === 'ar') await s.shot('annotator-rtl-ar', { readme: true });
  });
});
