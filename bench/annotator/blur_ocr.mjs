// Which stack-blur radius hides bold text from OCR: for each text size and
// radius, a line of words is drawn in Chromium, blurred with stackblur-canvas
// in a box 1.3 times the text's height, and read back with tesseract. Prints
// how many of the four words were read.
//
// Usage: node blur_ocr.mjs [sizes] [radii]   (comma-separated lists)

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const blurScript = readFileSync(join(ui, 'node_modules/stackblur-canvas/dist/stackblur.min.js'), 'utf8');

const WORDS = ['INVOICE', 'PASSWORD', 'BANKING', 'SECRET'];
const sizes = (process.argv[2] ?? '16,24,32,48,64,96,128').split(',').map(Number);
const radii = (process.argv[3] ?? '0,4,8,12,16,20,24,28,36').split(',').map(Number);
const work = mkdtempSync(join(tmpdir(), 'pn-blur-ocr-'));

function wordsRead(png) {
  const file = join(work, 'line.png');
  writeFileSync(file, png);
  const text = execFileSync('tesseract', [file, 'stdout', '--psm', '6'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  }).toUpperCase();
  return WORDS.filter((w) => text.includes(w)).length;
}

const browser = await chromium.launch({
  executablePath: process.env.PN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>blur</title>');
  await page.addScriptTag({ content: blurScript });
  console.log('words read (of 4), text size in px by stack-blur radius');
  console.log(['size', ...radii.map((r) => 'r' + r)].join('\t'));
  for (const size of sizes) {
    const row = [String(size)];
    for (const radius of radii) {
      const base64 = await page.evaluate(
        ([s, r, words]) => {
          const c = document.createElement('canvas');
          c.width = Math.ceil(s * 0.8 * words.length) + 80;
          c.height = Math.round(s * 1.3);
          const g = c.getContext('2d');
          g.fillStyle = '#fff';
          g.fillRect(0, 0, c.width, c.height);
          g.fillStyle = '#000';
          g.font = `bold ${s}px "DejaVu Sans", sans-serif`;
          g.textBaseline = 'middle';
          g.fillText(words, 40, c.height / 2);
          if (r > 0) globalThis.StackBlur.canvasRGBA(c, 0, 0, c.width, c.height, r);
          return c.toDataURL('image/png').split(',')[1];
        },
        [size, radius, WORDS.join(' ')],
      );
      row.push(String(wordsRead(Buffer.from(base64, 'base64'))));
    }
    console.log(row.join('\t'));
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
