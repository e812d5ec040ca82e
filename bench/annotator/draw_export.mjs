// Frame times while drawing a pen stroke on a 4K capture, and the time the
// export takes, in Debian's Chromium on the built page (ui/dist) with a fake
// back end.
//
// Frame time comes from a Chromium performance trace: the renderer's main
// thread work between two frame starts while the pointer moves. Export time is
// from pressing Done to the write_annotated_image call that carries the PNG.
//
// Usage: node draw_export.mjs [rounds]

import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const dist = join(ui, 'dist');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const ORIGIN = 'http://pixelnook.localhost';
const rounds = Number(process.argv[2] ?? 5);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

if (!existsSync(join(dist, 'index.html'))) {
  console.error('build the page first: (cd ui && npm run build)');
  process.exit(1);
}

function fakeBackEnd() {
  const calls = [];
  window.__fake = { calls };
  window.webkit = {
    messageHandlers: {
      pn: {
        postMessage(m) {
          calls.push({ name: m.name, at: performance.now(), size: m.args?.bytes?.length ?? 0 });
          const value = m.name === 'get_language' ? 'en' : m.name === 'write_annotated_image' ? '/c/annotated-1.png' : null;
          return Promise.resolve({ ok: true, value });
        },
      },
    },
  };
}

// A busy 3840 × 2160 desktop: gradients, panels and many lines of text, so
// that the PNG is as costly to make as a real screenshot.
async function paintDesktop(page) {
  const base64 = await page.evaluate(async () => {
    const c = new OffscreenCanvas(3840, 2160);
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 3840, 2160);
    sky.addColorStop(0, '#1e1b4b');
    sky.addColorStop(1, '#0e7490');
    g.fillStyle = sky;
    g.fillRect(0, 0, 3840, 2160);
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    for (let w = 0; w < 6; w++) {
      const x = 100 + w * 600, y = 120 + (w % 3) * 500;
      g.fillStyle = '#f8fafc';
      g.fillRect(x, y, 1100, 900);
      g.fillStyle = '#0f172a';
      g.font = '28px "DejaVu Sans", sans-serif';
      for (let l = 0; l < 26; l++) {
        let line = '';
        for (let k = 0; k < 9; k++) line += Math.floor(rnd() * 1e9).toString(36) + ' ';
        g.fillText(line, x + 30, y + 60 + l * 32);
      }
    }
    const blob = await c.convertToBlob({ type: 'image/png' });
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

// Main-thread work of the renderer between consecutive frame starts.
function frameTimes(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const starts = mine.filter((e) => e.name === 'BeginMainThreadFrame').map((e) => e.ts).sort((a, b) => a - b);
  const tasks = mine.filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask'));
  const frames = [];
  for (let i = 0; i + 1 < starts.length; i++) {
    const busy = tasks
      .filter((t) => t.ts >= starts[i] && t.ts < starts[i + 1])
      .reduce((sum, t) => sum + t.dur, 0);
    if (busy > 0) frames.push(busy / 1000);
  }
  return frames;
}

const browser = await chromium.launch({
  executablePath: process.env.PN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const frames = [];
  const exports = [];
  let pngSize = 0;
  for (let round = 0; round < rounds; round++) {
    const context = await browser.newContext({ viewport: { width: 1720, height: 1000 } });
    await context.route(`${ORIGIN}/**`, (route) => {
      const path = normalize(new URL(route.request().url()).pathname);
      if (path === '/captures/cap-4k.png') return route.fulfill({ status: 200, contentType: 'image/png', body: context.capture });
      const file = join(dist, path === '/' ? 'index.html' : path);
      if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404 });
      return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
    });
    await context.addInitScript(fakeBackEnd);
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/index.html?window=annotator`);
    context.capture = await paintDesktop(page);
    await page.evaluate((u) => window.__pn.event('annotator-load', { path: u }), `${ORIGIN}/captures/cap-4k.png`);
    await page.locator('.an-stage canvas').first().waitFor();
    await page.keyboard.press('p');
    const box = await page.locator('.an-stage').boundingBox();

    await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline.frame'] });
    await page.mouse.move(box.x + 100, box.y + 100);
    await page.mouse.down();
    for (let i = 1; i <= 240; i++) {
      const t = i / 240;
      await page.mouse.move(box.x + 100 + t * 1300, box.y + 450 + Math.sin(t * 12) * 300);
    }
    await page.mouse.up();
    frames.push(...frameTimes(await browser.stopTracing()));

    const started = await page.evaluate(() => {
      const t0 = performance.now();
      [...document.querySelectorAll('button')].find((b) => b.textContent === 'Done').click();
      return t0;
    });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'write_annotated_image'));
    const call = await page.evaluate(() => window.__fake.calls.find((c) => c.name === 'write_annotated_image'));
    exports.push(call.at - started);
    pngSize = call.size;
    await context.close();
  }
  console.log(`pen stroke on a 3840×2160 capture (shown at 1600×900): ${frames.length} frames, ` +
    `main-thread time per frame median ${median(frames).toFixed(1)} ms, p95 ${p95(frames).toFixed(1)} ms`);
  console.log(`export at 3840×2160 (${(pngSize / 1e6).toFixed(1)} MB PNG), Done to write_annotated_image: ` +
    `median ${median(exports).toFixed(0)} ms, max ${Math.max(...exports).toFixed(0)} ms over ${rounds} rounds`);
} finally {
  await browser.close();
}
