// Runs the built page in Debian's Chromium with a fake back end behind the
// web view's message handler, exactly where the desktop shell's handler sits.

import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';

const UI = resolve(__dirname, '../..');
const DIST = join(UI, 'dist');
const ARTEFACTS = join(UI, 'test-results', 'screens');
const README_SHOTS = join(UI, 'screenshots');
const ORIGIN = 'http://pixelnook.localhost';
const CHROMIUM = process.env.PN_CHROMIUM ?? '/usr/bin/chromium';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};

export async function launchBrowser(): Promise<Browser> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('build the page first: npm run build');
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30_000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// What the fake answers, by command name for "invoke" and "shell:<op>" or
// "emit:<event>" for the others: a value, an error, or a reply held back
// until the test releases it.
export type FakeAnswer = { value: unknown } | { error: string } | { hold: true };

export interface FakeCall {
  id: number;
  window: string;
  kind: string;
  name: string;
  args: Record<string, unknown>;
  at: number;
}

const DEFAULT_ANSWERS: Record<string, FakeAnswer> = {
  get_language: { value: 'en' },
  is_first_run: { value: true },
  hide_toast: { value: false },
  show_toast: { value: true },
  'shell:notify.permission': { value: 'granted' },
  'shell:window.position': { value: { x: 0, y: 0, scale: 1 } },
};

// Runs in the page before any of its scripts.
function installFakeBackEnd(answers: Record<string, FakeAnswer>): void {
  type Reply = { ok: true; value: unknown } | { ok: false; error: string };
  const calls: unknown[] = [];
  const holds: Record<string, ((reply: Reply) => void)[]> = {};
  const w = window as unknown as Record<string, unknown>;
  w.__fake = {
    calls,
    answers,
    release(key: string, reply: Reply) {
      const waiting = holds[key]?.shift();
      if (!waiting) throw new Error('nothing held for ' + key);
      waiting(reply);
    },
  };
  w.webkit = {
    messageHandlers: {
      pn: {
        postMessage(message: { kind: string; name: string }) {
          calls.push({ ...JSON.parse(JSON.stringify(message)), at: performance.now() });
          const key = message.kind === 'invoke' ? message.name : message.kind + ':' + message.name;
          const answer = answers[key] as Record<string, unknown> | undefined;
          if (answer && answer.hold) {
            return new Promise<Reply>((resolve) => (holds[key] ??= []).push(resolve));
          }
          if (answer && 'error' in answer) return Promise.resolve({ ok: false, error: answer.error });
          return Promise.resolve({ ok: true, value: answer ? answer.value : null });
        },
      },
    },
  };
}

export interface ScreenOptions {
  window?: string;
  search?: string;
  viewport?: { width: number; height: number };
  scale?: number;
  answers?: Record<string, FakeAnswer>;
  reducedMotion?: boolean;
  // Runs before the page loads, to serve files of the test's own.
  prepare?: (context: BrowserContext) => Promise<void>;
}

export class Screen {
  readonly problems: string[] = [];

  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(browser: Browser, options: ScreenOptions = {}): Promise<Screen> {
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 1280, height: 720 },
      deviceScaleFactor: options.scale ?? 1,
      reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    });
    context.setDefaultTimeout(10_000);
    await context.route(`${ORIGIN}/**`, async (route) => {
      const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
      const file = join(DIST, path === '/' ? 'index.html' : path);
      if (!file.startsWith(DIST) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
      return route.fulfill({
        status: 200,
        headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' },
        body: readFileSync(file),
      });
    });
    // Nothing may leave the machine: every other address is refused.
    await context.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
    await context.addInitScript(installFakeBackEnd, { ...DEFAULT_ANSWERS, ...options.answers });
    await options.prepare?.(context);
    const page = await context.newPage();
    const screen = new Screen(context, page);
    page.on('pageerror', (error) => screen.problems.push('page error: ' + error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') screen.problems.push('console error: ' + message.text());
    });
    const search = options.search ?? (options.window ? `?window=${options.window}` : '');
    await page.goto(`${ORIGIN}/index.html${search}`);
    return screen;
  }

  async close(): Promise<void> {
    await this.context.close();
  }

  // Serves a file of the test's own at a path of the page's origin, whatever
  // query follows it, and answers its address.
  async serve(path: string, body: Buffer, type = 'image/png'): Promise<string> {
    await this.context.route(
      (url) => url.origin === ORIGIN && url.pathname === path,
      (route) => route.fulfill({ status: 200, headers: { 'content-type': type }, body }),
    );
    return ORIGIN + path;
  }

  // Delivers a back-end event the way the shell does.
  async event(name: string, payload: unknown): Promise<void> {
    await this.page.evaluate(([n, p]) => (window as any).__pn.event(n, p), [name, payload] as const);
  }

  async calls(): Promise<FakeCall[]> {
    return this.page.evaluate(() => (window as any).__fake.calls as FakeCall[]);
  }

  // Calls other than debug_log, as "name" or "kind:name".
  async names(): Promise<string[]> {
    return (await this.calls())
      .filter((c) => c.name !== 'debug_log')
      .map((c) => (c.kind === 'invoke' ? c.name : `${c.kind}:${c.name}`));
  }

  async logs(): Promise<string[]> {
    return (await this.calls()).filter((c) => c.name === 'debug_log').map((c) => String(c.args.message));
  }

  async waitForCall(key: string, count = 1): Promise<FakeCall> {
    await this.page.waitForFunction(
      ([k, n]) =>
        (window as any).__fake.calls.filter((c: FakeCall) => (c.kind === 'invoke' ? c.name : `${c.kind}:${c.name}`) === k)
          .length >= n,
      [key, count] as const,
    );
    const matching = (await this.calls()).filter((c) => (c.kind === 'invoke' ? c.name : `${c.kind}:${c.name}`) === key);
    return matching[count - 1]!;
  }

  async answer(key: string, answer: FakeAnswer): Promise<void> {
    await this.page.evaluate(([k, a]) => ((window as any).__fake.answers[k] = a), [key, answer] as const);
  }

  async release(key: string, reply: { ok: true; value: unknown } | { ok: false; error: string }): Promise<void> {
    await this.page.evaluate(([k, r]) => (window as any).__fake.release(k, r), [key, reply] as const);
  }

  // Paints a made-up desktop under the see-through page, for screenshots that
  // show the overlay and the toast as a person sees them.
  async paintDesktop(): Promise<void> {
    await this.page.evaluate(() => {
      const desk = document.createElement('div');
      desk.id = 'fake-desktop';
      desk.dir = 'ltr';
      desk.setAttribute('aria-hidden', 'true');
      desk.style.cssText =
        'position:fixed;inset:0;z-index:-1;overflow:hidden;' +
        'background:radial-gradient(circle at 20% 30%,#4f46e5 0,transparent 45%),' +
        'radial-gradient(circle at 85% 75%,#0ea5e9 0,transparent 40%),linear-gradient(135deg,#1e1b4b,#0f172a 60%,#082f49)';
      const win = (left: string, top: string, width: string, height: string, tint: string) => {
        const el = document.createElement('div');
        el.style.cssText = `position:absolute;left:${left};top:${top};width:${width};height:${height};border-radius:10px;background:#f8fafc;box-shadow:0 20px 50px rgba(0,0,0,.45);overflow:hidden`;
        const bar = document.createElement('div');
        bar.style.cssText = `height:34px;background:${tint};display:flex;gap:7px;align-items:center;padding:0 12px`;
        for (const c of ['#ef4444', '#f59e0b', '#22c55e']) {
          const dot = document.createElement('span');
          dot.style.cssText = `width:11px;height:11px;border-radius:50%;background:${c}`;
          bar.appendChild(dot);
        }
        el.appendChild(bar);
        for (let i = 0; i < 9; i++) {
          const line = document.createElement('div');
          line.style.cssText = `height:10px;margin:16px 22px 0;border-radius:5px;background:#cbd5e1;width:${[82, 64, 90, 55, 76, 68, 88, 40, 72][i]}%`;
          el.appendChild(line);
        }
        desk.appendChild(el);
      };
      win('6%', '16%', '46%', '58%', '#e2e8f0');
      win('48%', '30%', '42%', '52%', '#dbeafe');
      const bar = document.createElement('div');
      bar.style.cssText = 'position:absolute;left:0;right:0;bottom:0;height:40px;background:rgba(15,23,42,.85)';
      desk.appendChild(bar);
      document.body.prepend(desk);
    });
  }

  // Saves a screenshot among the test artefacts, and also beside the README
  // when PN_SCREENSHOTS is set.
  async shot(name: string, options: { readme?: boolean } = {}): Promise<void> {
    mkdirSync(ARTEFACTS, { recursive: true });
    const file = join(ARTEFACTS, `${name}.png`);
    await this.page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
    if (options.readme && process.env.PN_SCREENSHOTS) {
      mkdirSync(README_SHOTS, { recursive: true });
      copyFileSync(file, join(README_SHOTS, `${name}.png`));
    }
  }
}

export function fakeWindows() {
  return [
    { id: 4194307, title: 'Quarterly report.odt — LibreOffice Writer', app_name: 'soffice', width: 1280, height: 860 },
    { id: 4194322, title: 'Inbox — Thunderbird', app_name: 'thunderbird', width: 1100, height: 760 },
    { id: 4194340, title: 'Terminal', app_name: 'xterm', width: 820, height: 520 },
    { id: 4194351, title: '', app_name: 'gimp', width: 1600, height: 1000 },
    { id: 4194366, title: '', app_name: '', width: 300, height: 200 },
  ];
}

// One browser for a test file and one screen a test: registers the hooks and
// answers the function that opens the test's screen with `defaults` under its
// own options. After each test the screen is closed, and it must have met no
// page error or failed request.
export function screensInChromium(defaults: ScreenOptions = {}) {
  let browser: Browser | undefined;
  let screen: Screen | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    const problems = screen?.problems ?? [];
    await screen?.close();
    screen = undefined;
    expect(problems).toEqual([]);
  });
  return async (options: ScreenOptions = {}): Promise<Screen> => {
    if (!browser) throw new Error('the browser did not start');
    screen = await Screen.open(browser, { ...defaults, ...options });
    return screen;
  };
}
