import type { BrowserContext, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { HistoryEntry as Entry } from '../../src/settings/historyList';
import { screensInChromium, type Screen } from './harness';
import { openSettingsWith, type SettingsOptions } from './settingsPage';

// The links a guest made before signing in: the question asked once after a
// sign-in, and the group of the History section that lists them apart.

const openMain = screensInChromium({ viewport: { width: 960, height: 760 } });
const ORIGIN = 'http://pixelnook.localhost';
const HOUR = 3_600_000;

const ACCOUNT = { email: 'ada@example.com', plan: 'free', captures_today: 2, daily_captures: 20, slots_used: 2, slots: 6 };

// Made-up captures for the thumbnails, one colour each.
async function servePictures(context: BrowserContext): Promise<void> {
  const tints = ['#2563eb', '#16a34a', '#db2777', '#ea580c'];
  await context.route(
    (url) => url.origin === ORIGIN && url.pathname.startsWith('/thumbs/'),
    (route: Route) => {
      const n = Number(/(\d+)/.exec(route.request().url())?.[1] ?? 0);
      const tint = tints[n % tints.length];
      const body = `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="320"><rect width="480" height="320" fill="${tint}"/><rect x="24" y="24" width="432" height="272" rx="12" fill="#f8fafc"/><rect x="56" y="80" width="220" height="16" rx="8" fill="#cbd5e1"/><rect x="56" y="120" width="300" height="16" rx="8" fill="#cbd5e1"/></svg>`;
      return route.fulfill({ status: 200, headers: { 'content-type': 'image/svg+xml' }, body });
    },
  );
}

function entry(n: number, hoursLeft: number): Entry {
  const id = `cap${String(n).padStart(19, '0')}`;
  return {
    id,
    url: `https://hosting.example/${id}.png`,
    thumbnail: `${ORIGIN}/thumbs/${n}`,
    created_at: new Date(Date.UTC(2025, 2, 7, 14, 5) - n * 3_600_000).toISOString(),
    expires_at: new Date(Date.now() + hoursLeft * HOUR).toISOString(),
    kept: false,
  };
}

const MINE = [entry(1, 46), entry(2, 40)];
const BEFORE = [entry(3, 20), entry(4, 7)];
const BOTH = { entries: MINE, max_kept: 3, guest_entries: BEFORE };

// The History section is shown signed in, the Hosting section signed out.
function open(options: SettingsOptions & { category: string }): Promise<Screen> {
  const email = options.category === 'history' ? 'ada@example.com' : null;
  const answers = { get_pixelnook_email: { value: email }, ...options.answers };
  return openSettingsWith(openMain, { prepare: servePictures, ...options, answers });
}

const guestGroup = (s: Screen) => s.page.getByRole('region', { name: /^(From before you signed in|من قبل تسجيل الدخول)$/ });
const button = (s: Screen, name: string) => s.page.getByRole('button', { name, exact: true });
const offer = (s: Screen) => s.page.locator('[data-offer="guest"]');

async function picturesShown(s: Screen): Promise<void> {
  await s.page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('.st-thumb img')].every((i) => i.complete && i.naturalWidth));
}

// Signs in with an e-mailed code, after which the back end holds `history`.
async function signInWithCode(s: Screen, history: unknown): Promise<void> {
  await s.page.locator('.st-account [data-panel="signed_out"]').waitFor();
  await s.page.locator('#st-account-email').fill('ada@example.com');
  await s.page.locator('.st-email-form button[type="submit"]').click();
  await s.page.locator('.st-account [data-panel="code"]').waitFor();
  await s.answer('get_account', { value: ACCOUNT });
  await s.answer('get_history', { value: history });
  await s.page.locator('#st-account-code').fill('123456');
  await s.page.locator('.st-account [data-panel="signed_in"]').waitFor();
}

describe('links from before the sign-in in the history, in Chromium', () => {
  it('lists them under their own heading, copies and deletes them with the guest token', async () => {
    const s = await open({ category: 'history', answers: { get_history: { value: BOTH } } });
    const group = guestGroup(s);
    await group.waitFor();
    expect(await group.getByRole('heading').textContent()).toBe('From before you signed in');
    expect(await group.locator('.st-keep-line').textContent()).toBe('Links you made before signing in. They work until they end.');
    // The account's links first, with keeping; the guest's after them, without.
    const accountRows = s.page.locator('.st-history > .st-history-list .st-history-row');
    const guestRows = group.locator('.st-history-row');
    expect(await accountRows.count()).toBe(2);
    expect(await guestRows.count()).toBe(2);
    expect((await group.boundingBox())!.y).toBeGreaterThan((await accountRows.nth(1).boundingBox())!.y);
    expect(await accountRows.nth(0).getByRole('button', { name: /^Keep, / }).count()).toBe(1);
    expect(await guestRows.nth(0).getByRole('button', { name: /^Keep/ }).count()).toBe(0);
    expect(await guestRows.locator('.st-history-ends').allTextContents()).toEqual(['Ends in 20 hours', 'Ends in 7 hours']);
    expect(await s.page.locator('.st-keep-line').first().textContent()).toMatch(/^0 of 3 links kept/);
    await picturesShown(s);
    await s.shot('settings-history-guest', { readme: true });

    await guestRows.nth(0).getByRole('button', { name: /^Copy link, / }).click();
    expect((await s.waitForCall('shell:clipboard.writeText')).args).toEqual({ text: BEFORE[0]!.url });
    expect(await guestRows.nth(0).locator('[aria-live="polite"]').textContent()).toBe('Copied');

    // Two presses, as in the account's list; the guest's own delete.
    const remove = guestRows.nth(1).getByRole('button', { name: /^Delete, / });
    await remove.click();
    await guestRows.nth(1).getByRole('button', { name: /^Delete for good\?, / }).click();
    expect((await s.waitForCall('delete_guest_capture')).args).toEqual({ id: BEFORE[1]!.id });
    await expect.poll(() => guestRows.count()).toBe(1);
    await accountRows.nth(1).getByRole('button', { name: /^Delete, / }).click();
    await accountRows.nth(1).getByRole('button', { name: /^Delete for good\?, / }).click();
    expect((await s.waitForCall('delete_capture')).args).toEqual({ id: MINE[1]!.id });
    expect((await s.names()).filter((n) => n === 'delete_guest_capture')).toHaveLength(1);

    // The last one gone, the heading goes with it.
    await guestRows.nth(0).getByRole('button', { name: /^Delete, / }).click();
    await guestRows.nth(0).getByRole('button', { name: /^Delete for good\?, / }).click();
    await group.waitFor({ state: 'detached' });
    expect(await accountRows.count()).toBe(1);
  });

  it('moves them into the account from the heading and says what did not fit', async () => {
    const s = await open({ category: 'history', answers: { get_history: { value: BOTH }, adopt_guest_captures: { hold: true } } });
    await guestGroup(s).waitFor();
    await button(s, 'Move to my account').click();
    const moving = button(s, 'Moving…');
    await moving.waitFor();
    expect(await moving.isDisabled()).toBe(true);
    await s.answer('get_history', { value: { entries: [BEFORE[0], ...MINE], max_kept: 3, guest_entries: [BEFORE[1]] } });
    await s.release('adopt_guest_captures', { ok: true, value: { moved: 1, left: 1 } });
    const status = s.page.getByRole('status').filter({ hasText: 'Links moved' });
    await status.waitFor();
    expect(await status.locator('.st-line').allTextContents()).toEqual([
      'Links moved to your account: 1',
      "Links that didn't fit into your account: 1. They stay under “From before you signed in” in the history.",
    ]);
    await expect.poll(() => s.page.locator('.st-history > .st-history-list .st-history-row').count()).toBe(3);
    expect(await guestGroup(s).locator('.st-history-row').count()).toBe(1);
    expect((await s.names()).filter((n) => n === 'get_history')).toHaveLength(2);

    // A refusal keeps the list as it was, with the history's error.
    await s.answer('adopt_guest_captures', { error: 'relay_unreachable' });
    await button(s, 'Move to my account').click();
    await s.page.getByRole('alert').filter({ hasText: "PixelNook hosting can't be reached. Check your connection." }).waitFor();
    expect(await guestGroup(s).locator('.st-history-row').count()).toBe(1);
  });

  it('shows the account’s empty list above them, and no heading when signed out', async () => {
    const s = await open({ category: 'history', answers: { get_history: { value: { entries: [], max_kept: 3, guest_entries: BEFORE } } } });
    await guestGroup(s).waitFor();
    expect(await s.page.locator('.st-history-none').textContent()).toBe('No links yet. Your next capture will appear here.');
    await s.close();

    const guestOnly = await open({
      category: 'history',
      answers: { get_pixelnook_email: { value: null }, get_history: { value: { entries: BEFORE, max_kept: 0 } } },
    });
    await guestOnly.page.locator('.st-history-row').nth(1).waitFor();
    expect(await guestGroup(guestOnly).count()).toBe(0);
  });
});

describe('the question after a sign-in, in Chromium', () => {
  it('is asked once after a code sign-in, waits while the user looks elsewhere, and moves the links', async () => {
    const s = await open({ category: 'hosting', answers: { get_account: { value: null }, adopt_guest_captures: { hold: true } } });
    await signInWithCode(s, { entries: [], max_kept: 3, guest_entries: BEFORE });
    await offer(s).waitFor();
    expect(await offer(s).getAttribute('role')).toBe('group');
    expect(await offer(s).locator('.st-row-label').textContent()).toBe('Links from before you signed in: 2');
    expect(await offer(s).locator('.st-row-hint').textContent()).toBe(
      'Move them into your account, or leave them in the history under “From before you signed in”. Either way they keep their end time.',
    );
    expect(await button(s, 'Move to my account').getAttribute('class')).toContain('btn-primary');
    await s.shot('settings-hosting-guest-offer', { readme: true });

    // Another section and back: the question is still open, and not asked again.
    await s.page.locator('.st-nav-item[data-category="general"]').click();
    await s.page.locator('.st-nav-item[data-category="hosting"]').click();
    await offer(s).waitFor();
    expect((await s.names()).filter((n) => n === 'get_history')).toHaveLength(1);

    await button(s, 'Move to my account').click();
    await button(s, 'Moving…').waitFor();
    expect(await button(s, 'Leave them').isDisabled()).toBe(true);
    const accountsAsked = (await s.names()).filter((n) => n === 'get_account').length;
    await s.answer('get_account', { value: { ...ACCOUNT, slots_used: 4 } });
    await s.release('adopt_guest_captures', { ok: true, value: { moved: 2, left: 0 } });
    await offer(s).waitFor({ state: 'detached' });
    expect(await s.page.getByRole('status').filter({ hasText: 'Links moved' }).textContent()).toBe('Links moved to your account: 2');
    await expect.poll(async () => s.page.locator('[data-figure="slots"]').textContent()).toBe('4 / 6');
    expect((await s.names()).filter((n) => n === 'get_account').length).toBe(accountsAsked + 1);
    expect((await s.names()).filter((n) => n === 'adopt_guest_captures')).toHaveLength(1);
  });

  it('counts what History still lists of them, and ends when none is left there', async () => {
    const s = await open({ category: 'hosting', answers: { get_account: { value: null } } });
    await signInWithCode(s, { entries: [], max_kept: 3, guest_entries: BEFORE });
    await offer(s).waitFor();

    // One deleted in History: the question speaks of the other.
    await s.page.locator('.st-nav-item[data-category="history"]').click();
    const rows = guestGroup(s).locator('.st-history-row');
    await rows.nth(1).getByRole('button', { name: /^Delete, / }).click();
    await rows.nth(1).getByRole('button', { name: /^Delete for good\?, / }).click();
    await expect.poll(() => rows.count()).toBe(1);
    await s.page.locator('.st-nav-item[data-category="hosting"]').click();
    await offer(s).waitFor();
    expect(await offer(s).locator('.st-row-label').textContent()).toBe('Links from before you signed in: 1');

    // History shown again after the last one ended: nothing is left to ask about.
    await s.answer('get_history', { value: { entries: [], max_kept: 3 } });
    await s.page.locator('.st-nav-item[data-category="history"]').click();
    await s.page.locator('.st-history-note[data-state="empty"]').waitFor();
    await s.page.locator('.st-nav-item[data-category="hosting"]').click();
    await s.page.locator('.st-account [data-panel="signed_in"]').waitFor();
    expect(await offer(s).count()).toBe(0);
    expect(await s.names()).not.toContain('adopt_guest_captures');
  });

  it('is not asked without links, ends with Leave them, and is asked again at the next sign-in with Google', async () => {
    const s = await open({ category: 'hosting', answers: { get_account: { value: null } } });
    await signInWithCode(s, { entries: MINE, max_kept: 3 });
    await s.waitForCall('get_history');
    expect(await offer(s).count()).toBe(0);

    await s.answer('get_history', { value: BOTH });
    await s.answer('get_account', { value: null });
    await button(s, 'Sign out').click();
    await s.page.locator('.st-account [data-panel="signed_out"]').waitFor();
    await s.answer('get_account', { value: ACCOUNT });
    await button(s, 'Continue with Google').click();
    await offer(s).waitFor();
    await button(s, 'Leave them').click();
    await offer(s).waitFor({ state: 'detached' });
    expect(await s.names()).not.toContain('adopt_guest_captures');
    // Refreshes of the signed-in panel do not ask again.
    await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await s.page.locator('.st-nav-item[data-category="general"]').click();
    await s.page.locator('.st-nav-item[data-category="hosting"]').click();
    await s.page.locator('.st-account [data-panel="signed_in"]').waitFor();
    expect(await offer(s).count()).toBe(0);
    expect((await s.names()).filter((n) => n === 'get_history')).toHaveLength(2);

    // A failed move keeps the question open, with the account's error text.
    await s.answer('get_account', { value: null });
    await button(s, 'Sign out').click();
    await s.page.locator('.st-account [data-panel="signed_out"]').waitFor();
    await s.answer('get_account', { value: ACCOUNT });
    await s.answer('adopt_guest_captures', { error: 'relay_unreachable' });
    await button(s, 'Continue with Google').click();
    await offer(s).waitFor();
    await button(s, 'Move to my account').click();
    await offer(s).getByRole('alert').filter({ hasText: "PixelNook hosting can't be reached. Check your connection." }).waitFor();
    expect(await offer(s).count()).toBe(1);
  });
});

describe('links from before the sign-in in Arabic', () => {
  it('mirrors the group and the question', async () => {
    const ar = { get_language: { value: 'ar' } };
    const s = await open({ category: 'history', answers: { ...ar, get_history: { value: BOTH } } });
    const group = guestGroup(s);
    await group.waitFor();
    expect(await group.getByRole('heading').textContent()).toBe('من قبل تسجيل الدخول');
    const row = group.locator('.st-history-row').nth(0);
    expect((await row.locator('.st-thumb').boundingBox())!.x).toBeGreaterThan((await row.locator('.st-history-actions').boundingBox())!.x);
    await picturesShown(s);
    await s.shot('settings-history-guest-ar', { readme: true });
    await s.close();

    const hosting = await open({ category: 'hosting', answers: { ...ar, get_account: { value: null } } });
    await signInWithCode(hosting, { entries: [], max_kept: 3, guest_entries: BEFORE });
    await offer(hosting).waitFor();
    expect(await offer(hosting).locator('.st-row-label').textContent()).toBe('روابط من قبل تسجيل الدخول: 2');
    const buttons = offer(hosting).getByRole('button');
    // "Move" is the last button, at the left end in a right-to-left page.
    expect((await buttons.nth(1).boundingBox())!.x).toBeLessThan((await buttons.nth(0).boundingBox())!.x);
    await hosting.shot('settings-hosting-guest-offer-ar', { readme: true });
  });
});
