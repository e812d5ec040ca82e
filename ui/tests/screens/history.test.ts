import type { BrowserContext, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bundledCatalogues } from '../../src/i18n/catalogues';
import { LANGUAGES } from '../../src/i18n/languages';
import type { HistoryEntry as Entry } from '../../src/settings/historyList';
import { screensInChromium, type Screen } from './harness';
import { openSettingsWith, record, type SettingsOptions } from './settingsPage';

const openMain = screensInChromium({ viewport: { width: 960, height: 720 } });
const ORIGIN = 'http://pixelnook.localhost';
const HOUR = 3_600_000;


const TINTS = ['#2563eb', '#16a34a', '#db2777', '#ea580c', '#7c3aed', '#0891b2'];

// A made-up capture: a window with a title bar and lines of text.
function picture(n: number): string {
  const tint = TINTS[n % TINTS.length];
  const lines = [0, 1, 2, 3]
    .map((i) => `<rect x="40" y="${90 + i * 34}" width="${260 - ((n + i) % 3) * 50}" height="14" rx="7" fill="#cbd5e1"/>`)
    .join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="320" viewBox="0 0 480 320"><rect width="480" height="320" fill="${tint}"/><rect x="20" y="24" width="440" height="272" rx="12" fill="#f8fafc"/><rect x="20" y="24" width="440" height="40" rx="12" fill="#e2e8f0"/>${lines}<circle cx="380" cy="200" r="44" fill="${tint}" opacity=".35"/></svg>`;
}

// Serves pictures under /thumbs/ (any name) and counts the requests; names
// under /broken/, and large ones once `breakLarge` is set, answer bytes that
// are no picture. While held, answers wait until released.
function picturesServer() {
  const requested: string[] = [];
  const waiting: (() => void)[] = [];
  const state = { hold: false, breakLarge: false };
  const serve = async (context: BrowserContext) => {
    await context.route(
      (url) => url.origin === ORIGIN && (url.pathname.startsWith('/thumbs/') || url.pathname.startsWith('/broken/')),
      async (route: Route) => {
        const url = new URL(route.request().url());
        requested.push(url.pathname);
        if (state.hold) await new Promise<void>((resolve) => waiting.push(resolve));
        if (url.pathname.startsWith('/broken/') || (state.breakLarge && url.pathname.endsWith('=s2400'))) {
          return route.fulfill({ status: 200, headers: { 'content-type': 'image/png' }, body: 'not a picture' });
        }
        const n = Number(/(\d+)/.exec(url.pathname)?.[1] ?? 0);
        return route.fulfill({ status: 200, headers: { 'content-type': 'image/svg+xml' }, body: picture(n) });
      },
    );
  };
  return {
    serve,
    requested,
    hold: () => (state.hold = true),
    breakLarge: () => (state.breakLarge = true),
    release: () => {
      state.hold = false;
      waiting.splice(0).forEach((go) => go());
    },
  };
}

// The pictures of the screen opened last.
let pictures = picturesServer();

function entry(n: number, change: Partial<Entry> = {}): Entry {
  const id = `cap${String(n).padStart(19, '0')}`;
  return {
    id,
    url: `https://hosting.example/c/${id}`,
    thumbnail: `${ORIGIN}/thumbs/${n}`,
    created_at: new Date(Date.UTC(2025, 2, 7, 14, 5) - n * 60_000).toISOString(),
    expires_at: new Date(Date.now() + 5 * HOUR).toISOString(),
    kept: false,
    ...change,
  };
}

const list = (entries: Entry[], max_kept: number | null = 6) => ({ entries, max_kept });

async function openHistory(options: SettingsOptions & { history?: unknown } = {}): Promise<Screen> {
  const answers = { get_history: { value: options.history ?? list([entry(1)]) }, ...options.answers };
  pictures = picturesServer();
  return openSettingsWith(openMain, { ...options, answers, category: 'history', prepare: pictures.serve });
}

const exactly = (text: string) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const row = (s: Screen, n: number) => s.page.locator('.st-history-row').nth(n);
const rowButton = (s: Screen, n: number, name: RegExp) => row(s, n).getByRole('button', { name });
const alertText = (s: Screen) => s.page.getByRole('alert').textContent();

describe('history list in Chromium', () => {
  it('shows thumbnails, dates, ends and the keep line of the hosting service', async () => {
    const now = Date.now();
    const entries = [
      entry(1, { kept: true }),
      entry(2, { expires_at: new Date(now + 49 * HOUR).toISOString() }),
      entry(3, { expires_at: new Date(now + 48 * HOUR).toISOString(), kept: true }),
      entry(4, { expires_at: new Date(now - 5 * 60_000).toISOString() }),
      entry(5, { thumbnail: null, expires_at: null }),
      entry(6, { thumbnail: `${ORIGIN}/broken/6` }),
    ];
    const s = await openHistory({ history: list(entries), answers: { get_history: { hold: true } } });
    const busy = s.page.locator('[data-state="loading"]');
    await busy.waitFor();
    expect(await busy.getAttribute('aria-busy')).toBe('true');
    await s.release('get_history', { ok: true, value: list(entries) });
    await row(s, 5).waitFor();

    expect(await s.page.locator('.st-keep-line').textContent()).toBe(
      "2 of 6 links kept · A new capture doesn't replace a kept link, which still ends on time.",
    );
    expect(await s.page.locator('.st-history-ends').allTextContents()).toEqual([
      'Ends in 5 hours',
      'Ends in 2 days',
      'Ends in 48 hours',
      'Ends in 1 hour',
      "Doesn't expire",
      'Ends in 5 hours',
    ]);
    const date = await row(s, 0).locator('.st-history-date').textContent();
    expect(date).toMatch(/^Mar 7, 2025, \d{1,2}:\d\d\s[AP]M$/);
    expect(await row(s, 0).locator('.st-history-date').evaluate((e) => getComputedStyle(e).fontWeight)).toBe('700');

    const thumb = row(s, 0).getByRole('button', { name: `View the capture from ${date}` });
    expect(await thumb.boundingBox()).toMatchObject({ width: 96, height: 64 });
    const img = thumb.locator('img');
    await s.page.waitForFunction(() => (document.querySelector('.st-thumb img') as HTMLImageElement)?.complete);
    expect(await img.evaluate((e: HTMLImageElement) => [e.referrerPolicy, e.loading, getComputedStyle(e).objectFit, e.naturalWidth > 0])).toEqual([
      'no-referrer',
      'lazy',
      'cover',
      true,
    ]);
    // No thumbnail, or one that fails: a grey box with the camera.
    expect(await row(s, 4).locator('.st-thumb-none svg').count()).toBe(1);
    await row(s, 5).locator('.st-thumb-none').waitFor();
    expect(await row(s, 5).getByRole('button', { name: /^View/ }).count()).toBe(0);
    expect(pictures.requested).toContain('/broken/6');

    const kept = rowButton(s, 0, /^Kept, /);
    expect(await kept.getAttribute('aria-pressed')).toBe('true');
    expect(await kept.getAttribute('class')).toContain('btn-primary');
    expect(await rowButton(s, 1, /^Keep, /).getAttribute('aria-pressed')).toBe('false');
    expect(await rowButton(s, 1, /^Delete, /).getAttribute('class')).toContain('btn-danger');
    expect(await rowButton(s, 0, /^Copy link, /).getAttribute('aria-label')).toBe(`Copy link, ${date}`);
    await s.shot('settings-history', { readme: true });
  });

  it('copies a link and reads "Copied" for two seconds, on one row at a time', async () => {
    const s = await openHistory({ history: list([entry(1), entry(2)]) });
    await row(s, 1).waitFor();
    await s.page.clock.install();
    await s.page.clock.pauseAt(Date.now() + 1000);
    await rowButton(s, 0, /^Copy link/).click();
    expect((await s.waitForCall('shell:clipboard.writeText')).args).toEqual({ text: entry(1).url });
    await row(s, 0).getByText('Copied').waitFor();
    expect(await row(s, 0).locator('[aria-live="polite"]').textContent()).toBe('Copied');
    await s.page.clock.runFor(1500);
    await rowButton(s, 1, /^Copy link/).click();
    await row(s, 1).getByText('Copied').waitFor();
    expect(await row(s, 0).getByText('Copied').count()).toBe(0);
    await s.page.clock.runFor(1900);
    expect(await row(s, 1).getByText('Copied').count()).toBe(1);
    await s.page.clock.runFor(200);
    await row(s, 1).getByText('Copy link').waitFor();

    await s.answer('shell:clipboard.writeText', { error: 'no clipboard' });
    await rowButton(s, 0, /^Copy link/).click();
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe("That didn't work. Try again.");
    expect(await row(s, 0).getByText('Copied').count()).toBe(0);
  });

  it('keeps and releases links, loads the list again, and honours the limit', async () => {
    const six = [1, 2, 3, 4, 5, 6].map((n) => entry(n, { kept: true }));
    const s = await openHistory({ history: list([...six, entry(7), entry(8)]), answers: { set_capture_kept: { hold: true } } });
    await row(s, 7).waitFor();
    expect(await s.page.locator('.st-keep-line').textContent()).toMatch(/^6 of 6 links kept · /);
    expect(await rowButton(s, 6, /^Keep, /).isDisabled()).toBe(true);
    expect(await rowButton(s, 7, /^Keep, /).isDisabled()).toBe(true);
    expect(await rowButton(s, 0, /^Kept, /).isDisabled()).toBe(false);

    await rowButton(s, 0, /^Kept, /).click();
    expect((await s.waitForCall('set_capture_kept')).args).toEqual({ id: entry(1).id, kept: false });
    expect(await rowButton(s, 0, /^Kept, /).isDisabled()).toBe(true);
    expect(await rowButton(s, 0, /^Delete, /).isDisabled()).toBe(true);
    await s.answer('get_history', { value: list([entry(1), ...six.slice(1), entry(7), entry(8)]) });
    await s.release('set_capture_kept', { ok: true, value: null });
    await s.waitForCall('get_history', 2);
    await s.page.locator('.st-keep-line', { hasText: /^5 of 6 links kept/ }).waitFor();
    expect(await rowButton(s, 7, /^Keep, /).isDisabled()).toBe(false);

    // A refusal leaves the rows and shows the limit text; nothing is reloaded.
    await rowButton(s, 7, /^Keep, /).click();
    await s.release('set_capture_kept', { ok: false, error: 'relay_pin_limit' });
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe("You've kept as many links as your plan allows.");
    expect(await rowButton(s, 7, /^Keep, /).getAttribute('aria-pressed')).toBe('false');
    expect(await rowButton(s, 7, /^Keep, /).isDisabled()).toBe(false);
    expect((await s.names()).filter((n) => n === 'get_history')).toHaveLength(2);
    await s.shot('settings-history-pin-limit');
  });

  it('offers no keeping where the host has none, and no limit on Google Drive', async () => {
    const none = await openHistory({ history: list([entry(1)], 0) });
    await row(none, 0).waitFor();
    expect(await none.page.locator('.st-keep-line').count()).toBe(0);
    expect(await rowButton(none, 0, /^Keep/).count()).toBe(0);
    await none.close();

    const drive = await openHistory({ history: list([entry(1, { kept: true }), entry(2)], null) });
    await row(drive, 1).waitFor();
    expect(await drive.page.locator('.st-keep-line').textContent()).toBe('The automatic cleanup leaves kept captures alone.');
    expect(await rowButton(drive, 1, /^Keep, /).isDisabled()).toBe(false);
  });

  it('deletes in two steps, one armed row at a time, and removes the row without loading again', async () => {
    const s = await openHistory({ history: list([entry(1), entry(2), entry(3)]), answers: { delete_capture: { error: 'relay_unreachable' } } });
    await row(s, 2).waitFor();
    await rowButton(s, 0, /^Delete, /).click();
    await rowButton(s, 0, /^Delete for good\?, /).waitFor();
    expect(await rowButton(s, 0, /^Delete for good\?/).textContent()).toBe('Delete for good?');
    await s.shot('settings-history-delete-armed');
    await rowButton(s, 1, /^Delete, /).click();
    await rowButton(s, 1, /^Delete for good\?/).waitFor();
    expect(await s.page.getByText('Delete for good?').count()).toBe(1);
    // A press elsewhere disarms, as does moving the focus away.
    await s.page.locator('.st-title').click();
    await s.page.getByText('Delete for good?').waitFor({ state: 'detached' });
    await rowButton(s, 2, /^Delete, /).click();
    await s.page.keyboard.press('Tab');
    await s.page.getByText('Delete for good?').waitFor({ state: 'detached' });
    expect(await s.names()).not.toContain('delete_capture');

    await rowButton(s, 1, /^Delete, /).click();
    await rowButton(s, 1, /^Delete for good\?/).click();
    expect((await s.waitForCall('delete_capture')).args).toEqual({ id: entry(2).id });
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe("PixelNook hosting can't be reached. Check your connection.");
    expect(await s.page.locator('.st-history-row').count()).toBe(3);

    await s.answer('delete_capture', { error: 'relay_not_found' });
    await rowButton(s, 1, /^Delete, /).click();
    await rowButton(s, 1, /^Delete for good\?/).click();
    await s.page.getByRole('alert').filter({ hasText: "That didn't work. Try again." }).waitFor();

    await s.answer('delete_capture', { hold: true });
    await rowButton(s, 1, /^Delete, /).click();
    await rowButton(s, 1, /^Delete for good\?/).click();
    await s.waitForCall('delete_capture', 3);
    expect(await s.page.getByRole('alert').count()).toBe(0);
    expect(await rowButton(s, 1, /^Delete, /).isDisabled()).toBe(true);
    await s.release('delete_capture', { ok: true, value: null });
    await s.page.locator('.st-history-row').nth(2).waitFor({ state: 'detached' });
    expect(await s.page.locator('.st-history-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-id')))).toEqual([
      entry(1).id,
      entry(3).id,
    ]);
    expect((await s.names()).filter((n) => n === 'get_history')).toHaveLength(1);
  });

  it('shows the empty list, the Drive notice with Open Hosting, and a load error with Try again', async () => {
    const s = await openHistory({ history: list([]) });
    await s.page.getByText('No links yet. Your next capture will appear here.').waitFor();
    await s.shot('settings-history-empty', { readme: true });
    await s.close();

    const drive = await openHistory({ config: record(undefined, { hosting: 'drive' }), answers: { get_history: { error: 'drive_not_connected' } } });
    await drive.page.getByText('Connect Google Drive to see your captures here.').waitFor();
    const open = drive.page.getByRole('button', { name: 'Open Hosting' });
    expect(await open.getAttribute('class')).toContain('btn-primary');
    await drive.shot('settings-history-drive-needed');
    await open.click();
    await drive.page.locator('.st[data-category="hosting"]').waitFor();
    await drive.close();

    const failing = await openHistory({ answers: { get_history: { error: 'history network error: timed out' } } });
    await failing.page.getByRole('alert').waitFor();
    expect(await alertText(failing)).toBe("Couldn't load your links. Check your connection and try again.");
    await failing.shot('settings-history-load-failed');
    await failing.answer('get_history', { value: list([entry(1)]) });
    await failing.page.getByRole('button', { name: 'Try again' }).click();
    await row(failing, 0).waitFor();
    // Shown again, the section loads again.
    await failing.page.locator('.st-nav-item[data-category="about"]').click();
    await failing.page.locator('.st-nav-item[data-category="history"]').click();
    await failing.waitForCall('get_history', 3);
  });
});

describe('large view in Chromium', () => {
  it('asks for 2400 pixels, turns a spinner while loading, and closes with Close, Escape and the backdrop', async () => {
    const s = await openHistory({ history: list([entry(1, { thumbnail: `${ORIGIN}/thumbs/1=s220` }), entry(2)]) });
    await row(s, 1).waitFor();
    await s.page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('.st-thumb img')].every((i) => i.complete));
    pictures.hold();
    const thumb = row(s, 0).getByRole('button', { name: /^View the capture from / });
    const date = (await row(s, 0).locator('.st-history-date').textContent())!;
    await thumb.click();
    const dialog = s.page.getByRole('dialog', { name: `Capture from ${date}` });
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    await dialog.locator('.spinner').waitFor();
    await s.page.waitForFunction(() => document.activeElement?.textContent === 'Close');
    await s.page.waitForFunction((n) => document.querySelectorAll('.st-viewer img').length === n, 1);
    expect(await dialog.locator('img').getAttribute('src')).toBe(`${ORIGIN}/thumbs/1=s2400`);
    expect(await dialog.locator('img').getAttribute('referrerpolicy')).toBe('no-referrer');
    pictures.release();
    await dialog.locator('img:not([hidden])').waitFor();
    expect(await dialog.locator('.spinner').count()).toBe(0);
    expect(
      await s.page.evaluate(() => {
        const backdrop = getComputedStyle(document.querySelector('.st-viewer-backdrop')!).backgroundColor;
        const img = document.querySelector('.st-viewer img')!.getBoundingClientRect();
        return [backdrop, img.height <= innerHeight * 0.8, img.width <= 480];
      }),
    ).toEqual(['rgba(0, 0, 0, 0.8)', true, true]);
    expect(await dialog.locator('.st-viewer-date').textContent()).toBe(date);
    await s.shot('settings-history-large', { readme: true });

    await dialog.getByRole('button', { name: /^Copy link/ }).click();
    expect((await s.waitForCall('shell:clipboard.writeText')).args).toEqual({ text: entry(1).url });
    await dialog.getByText('Copied').waitFor();
    await s.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await s.page.evaluate(() => document.activeElement?.classList.contains('st-thumb'))).toBe(true);

    await thumb.click();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await thumb.click();
    await s.page.mouse.click(10, 10);
    await dialog.waitFor({ state: 'detached' });
    // A press inside the dialog does not close it.
    await thumb.click();
    await dialog.locator('.st-viewer-date').click();
    expect(await dialog.count()).toBe(1);
  });

  it('shows the link itself when it is the thumbnail, and a text when the picture fails', async () => {
    const link = `${ORIGIN}/thumbs/9`;
    const s = await openHistory({
      history: list([
        entry(1, { url: link, thumbnail: link }),
        entry(2, { thumbnail: `${ORIGIN}/thumbs/2?sz=w220` }),
        entry(3, { thumbnail: `${ORIGIN}/thumbs/3=s220` }),
      ]),
    });
    await row(s, 1).waitFor();
    await rowButton(s, 0, /^View/).click();
    expect(await s.page.getByRole('dialog').locator('img').getAttribute('src')).toBe(link);
    await s.page.keyboard.press('Escape');
    await rowButton(s, 1, /^View/).click();
    expect(await s.page.getByRole('dialog').locator('img').getAttribute('src')).toBe(`${ORIGIN}/thumbs/2?sz=w220`);
    await s.page.keyboard.press('Escape');

    // The list's picture loaded, but the large one cannot be shown.
    pictures.breakLarge();
    await rowButton(s, 2, /^View/).click();
    await s.page.getByText("This capture can't be shown. Its link may have expired.").waitFor();
    expect(await s.page.getByRole('dialog').locator('.spinner').count()).toBe(0);
    await s.shot('settings-history-large-failed');
  });
});

describe('history while it shows', () => {
  it('loads the list again when a link is made or taken back elsewhere, until the section goes', async () => {
    const s = await openHistory({ history: list([]) });
    await s.page.locator('[data-state="empty"]').waitFor();
    await s.answer('get_history', { value: list([entry(1), entry(2)]) });
    await s.event('history-changed', null);
    await row(s, 1).waitFor();
    await s.answer('get_history', { value: list([entry(2)]) });
    await s.event('history-changed', null);
    await s.page.waitForFunction(() => document.querySelectorAll('.st-history-row').length === 1);

    await s.page.locator('.st-nav-item[data-category="general"]').click();
    await s.page.locator('.st[data-category="general"]').waitFor();
    const loads = (await s.names()).filter((n) => n === 'get_history').length;
    await s.event('history-changed', null);
    await s.page.waitForTimeout(200);
    expect((await s.names()).filter((n) => n === 'get_history').length).toBe(loads);
  });

  it('keeps each button as wide in every state, in every language', async () => {
    const s = await openHistory({ history: list([entry(1, { kept: true }), entry(2)]) });
    await row(s, 1).waitFor();
    // The widths of a row's Copy link, Keep and Delete.
    const widths = (n: number) =>
      row(s, n)
        .locator('.st-history-actions > button')
        .evaluateAll((buttons) => buttons.map((b) => b.getBoundingClientRect().width));
    for (const language of LANGUAGES) {
      const text = (key: string) => String(bundledCatalogues[language]![key]);
      await s.event('language-changed', language);
      await s.page.locator(`html[lang="${language}"]`).waitFor();
      const [copy, keep, remove] = await widths(1);
      expect((await widths(0))[1], `${language}: "${text('history.kept')}" against "${text('history.keep')}"`).toBe(keep);

      await row(s, 1).locator('.st-history-actions > button').first().click();
      await row(s, 1).locator('[aria-live="polite"]').filter({ hasText: exactly(text('history.copied')) }).waitFor();
      expect((await widths(1))[0], `${language}: "${text('history.copied')}" against "${text('history.copy')}"`).toBe(copy);

      await row(s, 1).locator('[data-delete]').click();
      await row(s, 1).locator('[data-delete][data-armed]').waitFor();
      expect((await widths(1))[2], `${language}: "${text('history.delete_confirm')}" against "${text('history.delete')}"`).toBe(remove);
      await s.page.locator('.st-title').click();
      await row(s, 1).locator('[data-delete][data-armed]').waitFor({ state: 'detached' });
    }
  });
});

describe('history in Arabic and at length', () => {
  it('writes dates and ends in Arabic and mirrors the rows', async () => {
    const s = await openHistory({
      history: list([entry(1, { kept: true }), entry(2, { expires_at: new Date(Date.now() + 72 * HOUR).toISOString() }), entry(3)]),
      answers: { get_language: { value: 'ar' } },
    });
    await row(s, 2).waitFor();
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    // Arabic digits or not, the words are Arabic, never the English ones.
    expect(await row(s, 0).locator('.st-history-date').textContent()).toMatch(/^[^A-Za-z]*2025[^A-Za-z]*م$/);
    expect(await row(s, 1).locator('.st-history-ends').textContent()).toMatch(/^ينتهي [^A-Za-z]*3 [\u0600-\u06FF ]+$/);
    const thumb = (await row(s, 0).locator('.st-thumb').boundingBox())!;
    const actions = (await row(s, 0).locator('.st-history-actions').boundingBox())!;
    expect(thumb.x).toBeGreaterThan(actions.x);
    await s.page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('.st-thumb img')].every((i) => i.complete && i.naturalWidth));
    await s.shot('settings-history-ar', { readme: true });
    await row(s, 0).locator('.st-thumb').click();
    await s.page.getByRole('dialog').locator('img:not([hidden])').waitFor();
    await s.shot('settings-history-large-ar', { readme: true });
    await s.close();

    const empty = await openHistory({ history: list([]), answers: { get_language: { value: 'ar' } } });
    await empty.page.locator('[data-state="empty"]').waitFor();
    await empty.shot('settings-history-empty-ar', { readme: true });
  });

  it.each(['fa', 'ar'])('writes every figure in %s with the digits 0-9, as the other sections do', async (language) => {
    const s = await openHistory({
      history: list([entry(1, { kept: true }), entry(2, { expires_at: new Date(Date.now() + 72 * HOUR).toISOString() })]),
      answers: { get_language: { value: language } },
    });
    await row(s, 1).waitFor();
    const text = (await s.page.locator('.st-history').textContent())!;
    expect(text).not.toMatch(/[\u0660-\u0669\u06F0-\u06F9]/);
    expect(await row(s, 1).locator('.st-history-ends').textContent()).toMatch(/(^| )3 /);
  });

  it('loads only the thumbnails near the visible part of 500 links, and the rest as they scroll in', async () => {
    const many = Array.from({ length: 500 }, (_, n) => entry(n));
    const s = await openHistory({ history: list(many) });
    await row(s, 499).waitFor({ state: 'attached' });
    await s.page.waitForTimeout(300);
    const first = pictures.requested.length;
    expect(first).toBeGreaterThan(3);
    expect(first).toBeLessThan(20);
    await s.page.locator('.st-content').evaluate((e) => (e.scrollTop = e.scrollHeight));
    await expect.poll(() => pictures.requested.includes('/thumbs/499')).toBe(true);
    expect(pictures.requested).not.toContain('/thumbs/250');
  });
});
