// The History section with 500 links, in Debian's Chromium on the built page
// (ui/dist) with a fake back end: time from pressing History to the first
// frame that shows the list, page memory with the list shown, how many
// thumbnails were fetched, and frame times while scrolling to the end.
//
// Usage: node list_500.mjs [rounds] [links]

import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const dist = join(ui, 'dist');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const ORIGIN = 'http://pixelnook.localhost';
const rounds = Number(process.argv[2] ?? 7);
const links = Number(process.argv[3] ?? 500);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

if (!existsSync(join(dist, 'index.html'))) {
  console.error('build the page first: (cd ui && npm run build)');
  process.exit(1);
}

function fakeBackEnd(history) {
  const config = {
    hotkey: 'Ctrl+PrintScreen', retention_days: 30, auto_delete: true,
    profiles: [{ hotkey: 'Ctrl+PrintScreen', mode: 'ask', after: 'ask' }],
    last_choice: {}, language: 'auto', notify_link: true, hosting: 'pixelnook',
  };
  const answers = { get_language: 'en', is_first_run: false, get_config: config, get_history: history };
  window.webkit = {
    messageHandlers: {
      pn: {
        postMessage(m) {
          return Promise.resolve({ ok: true, value: m.kind === 'invoke' ? (answers[m.name] ?? null) : null });
        },
      },
    },
  };
}

// A 220-pixel thumbnail of the size Drive and the hosting service send.
function thumbnail(n) {
  const hue = (n * 47) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="220" height="147"><rect width="220" height="147" fill="hsl(${hue} 60% 45%)"/><rect x="10" y="12" width="200" height="123" rx="6" fill="#f8fafc"/><rect x="22" y="40" width="${90 + (n % 5) * 15}" height="8" fill="#cbd5e1"/><rect x="22" y="60" width="120" height="8" fill="#cbd5e1"/></svg>`;
}

function historyOf(count) {
  const now = Date.now();
  const entries = [];
  for (let n = 0; n < count; n++) {
    const id = `cap${String(n).padStart(19, '0')}`;
    entries.push({
      id,
      url: `https://hosting.example/c/${id}`,
      thumbnail: `${ORIGIN}/thumbs/${n}=s220`,
      created_at: new Date(now - n * 3_600_000).toISOString(),
      expires_at: new Date(now + ((n % 60) + 1) * 3_600_000).toISOString(),
      kept: n % 7 === 0,
    });
  }
  return { entries, max_kept: null };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1) + ' MB';

const browser = await chromium.launch({
  executablePath: process.env.PN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
const fetched = new Set();
await context.route(`${ORIGIN}/**`, (route) => {
  const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
  if (path.startsWith('/thumbs/')) {
    fetched.add(path);
    return route.fulfill({ status: 200, headers: { 'content-type': 'image/svg+xml' }, body: thumbnail(Number(/\d+/.exec(path)[0])) });
  }
  const file = join(dist, path === '/' ? 'index.html' : path);
  if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
  return route.fulfill({ status: 200, headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }, body: readFileSync(file) });
});
await context.addInitScript(fakeBackEnd, historyOf(links));
const page = await context.newPage();
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
await page.goto(`${ORIGIN}/index.html`);
await page.locator('.st-nav-item[data-category="about"]').click();
await page.locator('.st[data-category="about"]').waitFor();

async function heap() {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return { js: get('JSHeapUsedSize'), nodes: get('Nodes') };
}

const before = await heap();
const firstPaint = [];
let after;
let fetchedAtFirst = 0;
for (let r = 0; r < rounds; r++) {
  // From the press on History to the first frame after the rows are in the
  // page (two animation frames: the one that lays them out, then the next).
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        document.querySelector('.st-nav-item[data-category="history"]').click();
        const wait = () => {
          if (!document.querySelector('.st-history-row')) return requestAnimationFrame(wait);
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
        };
        requestAnimationFrame(wait);
      }),
  );
  firstPaint.push(ms);
  await page.waitForTimeout(500);
  // Later rounds find the first thumbnails in the browser's cache.
  if (r === 0) fetchedAtFirst = fetched.size;
  if (r === rounds - 1) after = await heap();
  else await page.locator('.st-nav-item[data-category="about"]').click();
}

// Scroll to the end in steps of one row per frame, recording frame intervals.
const frames = await page.evaluate(
  () =>
    new Promise((resolve) => {
      const scroller = document.querySelector('.st-content');
      const gaps = [];
      let last = performance.now();
      const step = (now) => {
        gaps.push(now - last);
        last = now;
        scroller.scrollTop += 40;
        if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) resolve(gaps);
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }),
);
await page.waitForTimeout(500);

console.log(`History with ${links} links, ${rounds} rounds`);
console.log(`first frame with the list: median ${median(firstPaint).toFixed(0)} ms, slowest ${Math.max(...firstPaint).toFixed(0)} ms`);
console.log(`page memory (after a GC), list shown vs About: JS heap ${mb(after.js)} vs ${mb(before.js)}, DOM nodes ${after.nodes} vs ${before.nodes}`);
console.log(`thumbnails fetched with the list shown (first round): ${fetchedAtFirst} of ${links}`);
console.log(`scrolling to the end (${frames.length} frames): frame interval median ${median(frames).toFixed(1)} ms, 95th percentile ${p95(frames).toFixed(1)} ms; thumbnails fetched by then: ${fetched.size}`);
await browser.close();
