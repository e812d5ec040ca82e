// A blur must hide text for real: Debian's tesseract OCR reads the words of a
// line of large text in the capture, and none of them in the exported picture
// after a blur at the default strength.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { screensInChromium } from './harness';
import { decodeExport, drag, exportedBytes, loadCapture, paintCapture } from './annotatorPage';

const openScreen = screensInChromium({ window: 'annotator', viewport: { width: 1500, height: 700 } });
const work = mkdtempSync(join(tmpdir(), 'pn-blur-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

function wordsRead(png: Buffer, words: string[]): string[] {
  const file = join(work, 'picture.png');
  writeFileSync(file, png);
  const text = execFileSync('tesseract', [file, 'stdout', '--psm', '6'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  }).toUpperCase();
  return words.filter((word) => text.includes(word));
}

describe('blur against OCR', () => {
  it.each([
    { size: 64, boxHeight: 80, widthKey: null, words: ['INVOICE', 'PASSWORD', 'BANKING', 'SECRET'] },
    { size: 96, boxHeight: 110, widthKey: null, words: ['INVOICE', 'SECRET'] },
    { size: 24, boxHeight: 30, widthKey: 'Stroke width: 2px', words: ['INVOICE', 'PASSWORD', 'BANKING', 'SECRET'] },
  ])('text of $size px under a $boxHeight px box cannot be read back', async ({ size, boxHeight, widthKey, words }) => {
    const s = await openScreen({ answers: { write_annotated_image: { value: '/c/annotated-1.png' } } });
    await s.page.locator('.an-status').waitFor();
    const capture = await paintCapture(s, 1400, 300, 'text', { words: words.join(' '), size });
    // The OCR reads the capture itself, so the check below can fail.
    expect(wordsRead(capture, words)).toEqual(words);
    await loadCapture(s, capture);

    await s.page.keyboard.press('b');
    if (widthKey) await s.page.getByRole('button', { name: widthKey }).click();
    const top = 150 - boxHeight / 2;
    await drag(s, { x: 20, y: top }, { x: 1390, y: top + boxHeight });
    if (size === 64) await s.shot('annotator-blur-ocr');
    await s.page.getByRole('button', { name: 'Done' }).click();
    await s.waitForCall('emit:upload-from-path');

    const picture = await exportedBytes(s);
    expect(wordsRead(picture, words)).toEqual([]);
    // The box still shows the blurred ink, not a blank patch.
    const out = await decodeExport(s, [{ x: 100, y: 150 }, { x: 300, y: 150 }]);
    for (const [r, g, b] of out.pixels) expect(Math.max(r, g, b)).toBeLessThan(250);
  });
});
