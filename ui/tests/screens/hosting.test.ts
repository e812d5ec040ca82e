import { describe, expect, it } from 'vitest';
import { screensInChromium, type Screen } from './harness';
import { openSettingsWith, record, type SettingsOptions } from './settingsPage';

const openMain = screensInChromium({ viewport: { width: 960, height: 760 } });
const openHosting = (options: SettingsOptions = {}) => openSettingsWith(openMain, { category: 'hosting', ...options });

const ACCOUNT = {
  email: 'ada@example.com',
  plan: 'free',
  captures_today: 3,
  daily_captures: 20,
  slots_used: 2,
  slots: 6,
};

const panel = (s: Screen, state: string) => s.page.locator(`.st-account [data-panel="${state}"]`);
const alertText = (s: Screen) => s.page.getByRole('alert').textContent();
const button = (s: Screen, name: string) => s.page.getByRole('button', { name, exact: true });

// Fake timers that move only when the test says so.
async function stopClock(s: Screen): Promise<void> {
  await s.page.clock.install();
  await s.page.clock.pauseAt(Date.now() + 1000);
}

// The code form of the account panel, reached by sending a code to `email`.
async function toCodeForm(s: Screen, email = 'ada@example.com'): Promise<void> {
  await panel(s, 'signed_out').waitFor();
  await s.page.getByLabel('Email address').fill(email);
  await button(s, 'Get a code').click();
  await panel(s, 'code').waitFor();
}

describe('host choice and Google Drive in Chromium', () => {
  it('switches the host with the cards and shows only that host’s options', async () => {
    const s = await openHosting({ answers: { set_hosting: { error: 'disk full' }, get_account: { value: null } } });
    const cards = s.page.getByRole('group', { name: 'Where to host captures' }).getByRole('button');
    expect(await cards.allTextContents()).toEqual([
      'PixelNookNo account needed. Temporary links.',
      'Google DriveYour Google account. Captures stay in your Drive.',
    ]);
    expect(await cards.nth(0).getAttribute('aria-pressed')).toBe('true');
    await panel(s, 'signed_out').waitFor();
    expect(await s.page.getByText('Links last 24 hours, up to 48 with a free account').count()).toBe(1);

    await cards.nth(1).click();
    expect((await s.waitForCall('set_hosting')).args).toEqual({ hosting: 'drive' });
    // A failed set_hosting is not shown; the choice stays.
    expect(await cards.nth(1).getAttribute('aria-pressed')).toBe('true');
    await s.page.getByText('Not connected', { exact: true }).first().waitFor();
    expect(await button(s, 'Connect Google Drive').getAttribute('class')).toContain('btn-primary');
    expect(await s.page.getByText('Connect your account to send captures to your Drive.').count()).toBe(1);
    expect(await s.page.locator('.st-account').count()).toBe(0);
    expect(await s.page.getByRole('alert').count()).toBe(0);
    expect(await s.page.locator('.st-host-name').textContent()).toBe('Google Drive');

    // Choosing the current card asks again.
    await cards.nth(1).click();
    await s.waitForCall('set_hosting', 2);
    await cards.nth(0).click();
    expect((await s.waitForCall('set_hosting', 3)).args).toEqual({ hosting: 'pixelnook' });
    await panel(s, 'signed_out').waitFor();
  });

  it('connects Google Drive, shows "Signed in" for 4 seconds, and signs out', async () => {
    const s = await openHosting({
      config: record(undefined, { hosting: 'drive' }),
      answers: { authenticate: { hold: true } },
    });
    await stopClock(s);
    await button(s, 'Connect Google Drive').click();
    await s.page.getByText('Loading…').waitFor();
    expect(await button(s, 'Connect Google Drive').isDisabled()).toBe(true);
    await s.release('authenticate', { ok: true, value: 'ada.drive@example.com' });
    await s.page.getByText('Signed in: ada.drive@example.com').waitFor();
    expect(await s.page.locator('.st-ok').evaluate((e) => getComputedStyle(e).color)).toBe('rgb(74, 222, 128)');
    expect(await s.page.locator('.st-main .st-email').textContent()).toBe('ada.drive@example.com');
    expect(await s.page.locator('.st-host-email').textContent()).toBe('ada.drive@example.com');
    expect(await s.page.getByText('Captures are sent to this account.').count()).toBe(1);
    await s.shot('settings-hosting-drive', { readme: true });
    await s.page.clock.runFor(3900);
    expect(await s.page.getByText('Signed in: ada.drive@example.com').count()).toBe(1);
    await s.page.clock.runFor(200);
    await s.page.getByText('Signed in: ada.drive@example.com').waitFor({ state: 'detached' });

    // A failed sign-out leaves the address; a working one empties it.
    await s.answer('disconnect', { error: 'cannot delete token.json' });
    await button(s, 'Sign out').click();
    await s.waitForCall('disconnect');
    expect(await s.page.locator('.st-main .st-email').textContent()).toBe('ada.drive@example.com');
    expect(await s.page.getByRole('alert').count()).toBe(0);
    await s.answer('disconnect', { value: null });
    await button(s, 'Sign out').click();
    await button(s, 'Connect Google Drive').waitFor();
    expect(await s.page.locator('.st-host-none').textContent()).toBe('Not connected');
  });

  it('switches the Google account through disconnect and keeps a failure, cut to 70 characters', async () => {
    const long = 'Google sign-in was not completed (access_denied). ' + 'More detail follows here. '.repeat(4);
    const s = await openHosting({
      config: record(undefined, { hosting: 'drive' }),
      answers: { get_account_email: { value: 'old@example.com' }, authenticate: { error: long } },
    });
    await button(s, 'Switch account').click();
    const error = s.page.locator('.st-main .st-error');
    await error.waitFor();
    expect(await s.names()).toEqual(expect.arrayContaining(['disconnect', 'authenticate']));
    const names = await s.names();
    expect(names.indexOf('disconnect')).toBeLessThan(names.indexOf('authenticate'));
    expect(await error.textContent()).toBe('Error: ' + long.slice(0, 70));
    // The old account was signed out by the switch.
    await button(s, 'Connect Google Drive').waitFor();
    expect(await button(s, 'Connect Google Drive').isDisabled()).toBe(false);
    await s.page.waitForTimeout(300);
    expect(await error.count()).toBe(1);
  });

  it('opens the Drive folder, stores the automatic deletion and clamps the retention field', async () => {
    const s = await openHosting({ config: record(undefined, { hosting: 'drive', folder_id: '1AbC_d-9' }) });
    expect(await s.page.getByText('Drive folder: PixelNook').count()).toBe(1);
    await button(s, 'Open in Drive').click();
    expect((await s.waitForCall('shell:openUrl')).args).toEqual({ url: 'https://drive.google.com/drive/folders/1AbC_d-9' });

    const field = s.page.getByLabel('Keep captures for');
    expect(await field.inputValue()).toBe('30');
    expect(await field.evaluate((e: HTMLInputElement) => [e.min, e.max])).toEqual(['1', '3650']);
    await stopClock(s);
    for (const [typed, days] of [['0', 1], ['', 1], ['99999', 3650], ['2.9', 2], ['-4', 1], ['45', 45]] as const) {
      await field.fill(typed);
      await button(s, 'Save').click();
      await s.page.getByText(`Captures are deleted after ${days} days`).waitFor();
      expect(await field.inputValue()).toBe(String(days));
      expect((await s.calls()).filter((c) => c.name === 'save_config').at(-1)!.args).toEqual({ retentionDays: days, autoDelete: true });
    }
    await s.page.clock.runFor(2900);
    expect(await s.page.getByText('Captures are deleted after 45 days').count()).toBe(1);
    await s.page.clock.runFor(200);
    await s.page.getByText('After this delay, the capture leaves your Drive and its link stops working.').waitFor();

    const auto = s.page.getByRole('switch', { name: 'Automatic deletion' });
    expect(await s.page.getByText('Old captures are removed from your Drive.').count()).toBe(1);
    await auto.click();
    await s.page.getByText('Captures stay in your Drive until you delete them.').waitFor();
    expect(await field.count()).toBe(0);
    expect((await s.calls()).filter((c) => c.name === 'save_config').at(-1)!.args).toEqual({ retentionDays: 45, autoDelete: false });
    expect(await s.page.getByText('Anyone with the link can see the capture').count()).toBe(1);
    expect(await s.page.getByText('The rest of your Drive is not shared.').count()).toBe(1);
  });

  it('opens Drive’s start page while the folder is unknown, and says why a page did not open', async () => {
    const refused = 'address not allowed: https://drive.google.com/';
    const s = await openHosting({ config: record(undefined, { hosting: 'drive' }), answers: { 'shell:openUrl': { error: refused } } });
    await button(s, 'Open in Drive').click();
    expect((await s.waitForCall('shell:openUrl')).args).toEqual({ url: 'https://drive.google.com/' });
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe(refused.slice(0, 70));
  });
});

describe('a copy built without a Google client', () => {
  it.each([
    ['en', 'Google Drive is not available in this copy', 'settings-hosting-drive-unavailable'],
    ['ar', 'Google Drive غير متاح في هذه النسخة', 'settings-hosting-drive-unavailable-ar'],
  ])('says Drive is not available and lets nothing start: %s', async (language, text, shot) => {
    const s = await openHosting({
      answers: { get_language: { value: language }, is_drive_available: { value: false }, get_account: { value: null } },
    });
    const drive = s.page.locator('.st-host-card[data-host="drive"]');
    await drive.locator('.st-host-card-line', { hasText: text }).waitFor();
    expect(await drive.isDisabled()).toBe(true);
    await panel(s, 'signed_out').waitFor();
    await s.shot(shot, { readme: true });
    await drive.click({ force: true });
    await s.page.waitForTimeout(200);
    expect(await s.names()).not.toContain('set_hosting');
    expect(await drive.getAttribute('aria-pressed')).toBe('false');
  });

  it('offers no Connect where Drive is still the stored host, and names the sign-in refusal', async () => {
    const s = await openHosting({
      config: record(undefined, { hosting: 'drive' }),
      answers: { is_drive_available: { value: false } },
    });
    await s.page.locator('.st-main').getByText('Google Drive is not available in this copy').first().waitFor();
    expect(await button(s, 'Connect Google Drive').count()).toBe(0);
    await s.close();

    // A back end that refuses the sign-in all the same is understood too.
    const refused = await openHosting({
      config: record(undefined, { hosting: 'drive' }),
      answers: { authenticate: { error: 'drive_unavailable' } },
    });
    await button(refused, 'Connect Google Drive').click();
    await refused.page.locator('.st-main .st-error').waitFor();
    expect(await refused.page.locator('.st-main .st-error').textContent()).toBe('Google Drive is not available in this copy');
  });
});

describe('hosting-service account panel in Chromium', () => {
  it('starts empty, shows "unavailable" with Try again, and then the signed-out rows', async () => {
    const s = await openHosting({ answers: { get_account: { hold: true } } });
    const loading = panel(s, 'loading');
    await loading.waitFor();
    expect(await loading.getAttribute('aria-busy')).toBe('true');
    await s.shot('settings-hosting-loading', { readme: true });
    await s.release('get_account', { ok: false, error: 'relay_unreachable' });
    await panel(s, 'unavailable').waitFor();
    expect(await alertText(s)).toBe("Your account can't be loaded right now.");
    await s.shot('settings-hosting-unavailable', { readme: true });

    await button(s, 'Try again').click();
    await s.release('get_account', { ok: true, value: null });
    await panel(s, 'signed_out').waitFor();
    const rows = await panel(s, 'signed_out').locator('.st-row-label').allTextContents();
    expect(rows).toEqual(['No account', 'Free account', 'Or get a code by email']);
    expect(await s.page.getByText('5 captures a day, up to 5 MB each.').count()).toBe(1);
    expect(
      await s.page.getByText('20 captures a day and 6 links at once, for up to 48 hours. All it takes is your email address.').count(),
    ).toBe(1);
    const email = s.page.getByLabel('Email address');
    expect(await email.evaluate((e: HTMLInputElement) => [e.type, e.autocomplete, e.placeholder, getComputedStyle(e).direction])).toEqual([
      'email',
      'email',
      'Email address',
      'ltr',
    ]);
    await s.shot('settings-hosting-signed-out', { readme: true });
  });

  it('checks the address, sends the code, keeps only digits and checks six by itself', async () => {
    const s = await openHosting({ answers: { get_account: { value: null }, request_login_code: { error: 'relay_daily_limit' } } });
    await panel(s, 'signed_out').waitFor();
    const email = s.page.getByLabel('Email address');
    await email.fill('  not-an-address ');
    await button(s, 'Get a code').click();
    expect(await alertText(s)).toBe("That doesn't look like an email address.");
    expect(await s.names()).not.toContain('request_login_code');
    // Editing clears the error.
    await email.fill(' ada@example.com ');
    expect(await s.page.getByRole('alert').count()).toBe(0);

    // Too many codes is not the capture limit.
    await button(s, 'Get a code').click();
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe('Too many codes today. Try again tomorrow.');
    expect((await s.waitForCall('request_login_code')).args).toEqual({ email: 'ada@example.com' });

    await s.answer('request_login_code', { hold: true });
    await button(s, 'Get a code').click();
    await button(s, 'Sending…').waitFor();
    expect(await button(s, 'Sending…').isDisabled()).toBe(true);
    await stopClock(s);
    await s.release('request_login_code', { ok: true, value: null });
    await panel(s, 'code').waitFor();
    expect(await s.page.getByText("Sent to ada@example.com. Check your spam folder if you don't see it.").count()).toBe(1);
    const code = s.page.getByLabel('6-digit code');
    expect(await code.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(
      await code.evaluate((e: HTMLInputElement) => [e.inputMode, e.autocomplete, e.maxLength, getComputedStyle(e).direction, getComputedStyle(e).textAlign]),
    ).toEqual(['numeric', 'one-time-code', 6, 'ltr', 'center']);
    const resend = s.page.getByRole('button', { name: /^Send again/ });
    expect(await resend.textContent()).toBe('Send again in 30 s');
    expect(await resend.isDisabled()).toBe(true);
    expect(await button(s, 'Sign in').isDisabled()).toBe(true);
    await s.shot('settings-hosting-code', { readme: true });

    // A wrong code empties the field, says so and gives the focus back.
    await s.answer('verify_login_code', { error: 'relay_invalid_code' });
    await code.pressSequentially('a1b2c');
    expect(await code.inputValue()).toBe('12');
    expect(await button(s, 'Sign in').isDisabled()).toBe(true);
    await code.pressSequentially('3x45-6');
    expect((await s.waitForCall('verify_login_code')).args).toEqual({ email: 'ada@example.com', code: '123456' });
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe('Wrong or expired code. Check it, or ask for a new one.');
    expect(await code.inputValue()).toBe('');
    await s.page.waitForFunction(() => document.activeElement?.id === 'st-account-code');
    // Pasting with letters keeps at most six digits; typing clears the error.
    await s.answer('verify_login_code', { hold: true });
    await code.evaluate((e) => {
      const data = new DataTransfer();
      data.setData('text', 'Code: 987 654 321');
      e.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const verify = await s.waitForCall('verify_login_code', 2);
    expect(verify.args).toEqual({ email: 'ada@example.com', code: '987654' });
    expect(await s.page.getByRole('alert').count()).toBe(0);
    await button(s, 'Checking…').waitFor();
    expect(await button(s, 'Change address').isDisabled()).toBe(true);
    await s.release('verify_login_code', { ok: false, error: 'relay_invalid_code' });
    await s.page.getByRole('alert').waitFor();

    await s.page.clock.runFor(10_000);
    expect(await resend.textContent()).toBe('Send again in 20 s');
    await s.page.clock.runFor(20_000);
    await button(s, 'Send again').waitFor();
    expect(await resend.isDisabled()).toBe(false);
    await s.answer('request_login_code', { error: 'relay_mail_unavailable' });
    await resend.click();
    await s.page.getByText('The email couldn\'t be sent. Try again in a moment.').waitFor();
    expect((await s.calls()).filter((c) => c.name === 'request_login_code').at(-1)!.args).toEqual({ email: 'ada@example.com' });
    expect(await resend.textContent()).toBe('Send again in 30 s');

    await button(s, 'Change address').click();
    await panel(s, 'signed_out').waitFor();
    expect(await s.page.getByLabel('Email address').inputValue()).toBe('ada@example.com');
  });

  it('signs in with the code and shows the account, its figures and the link lifetime', async () => {
    const s = await openHosting({ answers: { get_account: { value: null } } });
    await toCodeForm(s);
    await s.answer('get_account', { value: ACCOUNT });
    await s.page.getByLabel('6-digit code').fill('123456');
    await panel(s, 'signed_in').waitFor();
    expect(await s.page.locator('.st-account .st-email').textContent()).toBe('ada@example.com');
    expect(await s.page.getByText('Free plan').count()).toBe(1);
    expect(await s.page.locator('[data-figure="captures"]').textContent()).toBe('3 / 20');
    expect(await s.page.locator('[data-figure="slots"]').textContent()).toBe('2 / 6');
    expect(await s.page.locator('[data-figure="slots"]').evaluate((e) => [getComputedStyle(e).direction, getComputedStyle(e).fontVariantNumeric])).toEqual([
      'ltr',
      'tabular-nums',
    ]);
    expect(await s.page.getByText("Once they are all in use, a new capture ends the oldest link you didn't keep.").count()).toBe(1);
    expect(await s.page.getByText('Your links last 48 hours').count()).toBe(1);
    expect(await s.page.locator('.st-host-email').textContent()).toBe('ada@example.com');
    await s.shot('settings-hosting-signed-in', { readme: true });
  });

  it('opens the account page of the configured service, refreshes on focus, deletes after confirming', async () => {
    const s = await openHosting({
      config: record(undefined, { relay_url: 'http://127.0.0.1:8787//' }),
      answers: { get_account: { value: ACCOUNT }, delete_account: { hold: true } },
    });
    await panel(s, 'signed_in').waitFor();
    await button(s, 'Open').click();
    expect((await s.waitForCall('shell:openUrl')).args).toEqual({ url: 'http://127.0.0.1:8787/account/' });

    await s.answer('get_account', { value: { ...ACCOUNT, captures_today: 4 } });
    await s.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    await s.page.locator('[data-figure="captures"]', { hasText: '4 / 20' }).waitFor();

    await button(s, 'Delete account').click();
    expect(await s.page.getByText("Delete this account and all its links? This can't be undone.").count()).toBe(1);
    await s.shot('settings-hosting-delete-confirm');
    await button(s, 'Cancel').click();
    await button(s, 'Delete account').click();
    await button(s, 'Delete').click();
    await s.waitForCall('delete_account');
    for (const name of ['Sign out', 'Open', 'Cancel', 'Delete']) expect(await button(s, name).isDisabled()).toBe(true);
    await s.release('delete_account', { ok: false, error: 'relay_session_required' });
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe("Your account can't be loaded right now.");
    expect(await button(s, 'Delete').isDisabled()).toBe(false);

    await s.answer('get_account', { value: null });
    await button(s, 'Delete').click();
    await s.release('delete_account', { ok: true, value: null });
    await panel(s, 'signed_out').waitFor();
    expect(await s.page.getByText('Links last 24 hours, up to 48 with a free account').count()).toBe(1);
    expect(await s.page.locator('.st-host-none').textContent()).toBe('No account');
    // Signed out, the focus no longer refreshes.
    const asked = (await s.names()).filter((n) => n === 'get_account').length;
    await s.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    await s.page.waitForTimeout(200);
    expect((await s.names()).filter((n) => n === 'get_account').length).toBe(asked);
  });

  it('signs out, and a failure keeps the account with its error', async () => {
    const s = await openHosting({ answers: { get_account: { value: ACCOUNT }, sign_out: { error: 'x'.repeat(200) } } });
    await button(s, 'Sign out').click();
    await s.page.getByRole('alert').waitFor();
    expect(await alertText(s)).toBe('x'.repeat(120));
    expect(await button(s, 'Sign out').isDisabled()).toBe(false);
    await s.answer('sign_out', { value: null });
    await s.answer('get_account', { value: null });
    await button(s, 'Sign out').click();
    await panel(s, 'signed_out').waitFor();
  });

  it('counts only the latest "Continue with Google" attempt', async () => {
    const s = await openHosting({ answers: { get_account: { value: null }, sign_in_with_google: { hold: true } } });
    await panel(s, 'signed_out').waitFor();
    const google = button(s, 'Continue with Google');
    await google.click();
    await s.page.getByText('Finish signing in in your browser.').waitFor();
    expect(await google.isDisabled()).toBe(false);
    await google.click();
    await s.waitForCall('sign_in_with_google', 2);
    // The first attempt's failure is ignored: the second still waits.
    await s.release('sign_in_with_google', { ok: false, error: 'google_sign_in_failed' });
    await s.page.waitForTimeout(200);
    expect(await s.page.getByRole('alert').count()).toBe(0);
    expect(await s.page.getByText('Finish signing in in your browser.').count()).toBe(1);
    await s.answer('get_account', { value: ACCOUNT });
    await s.release('sign_in_with_google', { ok: true, value: null });
    await panel(s, 'signed_in').waitFor();

    // A failure of the latest attempt is shown and ends the waiting.
    await s.close();
    const t = await openHosting({ answers: { get_account: { value: null }, sign_in_with_google: { error: 'relay_google_refused' } } });
    await button(t, 'Continue with Google').click();
    await t.page.getByRole('alert').waitFor();
    expect(await alertText(t)).toBe("Google sign-in didn't finish. Try again.");
    expect(await t.page.getByText('Finish signing in in your browser.').count()).toBe(0);
  });

  it('maps every account error code to its text and shows others raw', async () => {
    const s = await openHosting({ answers: { get_account: { value: null } } });
    await panel(s, 'signed_out').waitFor();
    const cases: [string, string][] = [
      ['relay_invalid_email', "That doesn't look like an email address."],
      ['relay_invalid_code', 'Wrong or expired code. Check it, or ask for a new one.'],
      ['relay_google_refused', "Google sign-in didn't finish. Try again."],
      ['google_sign_in_failed', "Google sign-in didn't finish. Try again."],
      ['relay_daily_limit', 'Too many codes today. Try again tomorrow.'],
      ['relay_service_busy', 'Sign-in is busy right now. Try again later.'],
      ['relay_mail_unavailable', "The email couldn't be sent. Try again in a moment."],
      ['relay_account_banned', 'This account can no longer use PixelNook hosting.'],
      ['relay_guest_banned', 'This install can no longer use PixelNook hosting. Switch to Google Drive in the settings.'],
      ['relay_unreachable', "PixelNook hosting can't be reached. Check your connection."],
      ['relay_guest_required', 'The security check failed. Try again, or switch to Google Drive in the settings.'],
      ['relay_verification_failed', 'The security check failed. Try again, or switch to Google Drive in the settings.'],
      ['relay_guest_cancelled', "Check cancelled. It's needed once to use PixelNook hosting."],
      ['relay_session_required', "Your account can't be loaded right now."],
      ['relay_http_418', 'relay_http_418'],
      ['é'.repeat(130), 'é'.repeat(120)],
    ];
    await s.page.getByLabel('Email address').fill('ada@example.com');
    for (const [code, text] of cases) {
      await s.answer('request_login_code', { error: code });
      await button(s, 'Get a code').click();
      await s.page.locator(`.st-account-error[data-error="${code}"]`).waitFor();
      expect(await alertText(s)).toBe(text);
    }
  });
});

describe('hosting in Arabic', () => {
  it('mirrors the section and keeps addresses, codes and figures left to right', async () => {
    const ar = { get_language: { value: 'ar' } };
    const s = await openHosting({ answers: { ...ar, get_account: { value: null } } });
    await panel(s, 'signed_out').waitFor();
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    const cards = s.page.locator('.st-host-card');
    expect((await cards.nth(0).boundingBox())!.x).toBeGreaterThan((await cards.nth(1).boundingBox())!.x);
    await s.shot('settings-hosting-signed-out-ar', { readme: true });
    await s.page.locator('#st-account-email').fill('ada@example.com');
    await s.page.locator('.st-email-form button[type="submit"]').click();
    await panel(s, 'code').waitFor();
    expect(await s.page.locator('#st-account-code').evaluate((e) => getComputedStyle(e).direction)).toBe('ltr');
    await s.shot('settings-hosting-code-ar', { readme: true });
    await s.close();

    const signedIn = await openHosting({ answers: { ...ar, get_account: { value: ACCOUNT } } });
    await panel(signedIn, 'signed_in').waitFor();
    expect(await signedIn.page.locator('[data-figure="captures"]').evaluate((e) => getComputedStyle(e).direction)).toBe('ltr');
    await signedIn.shot('settings-hosting-signed-in-ar', { readme: true });
    await signedIn.close();

    for (const [name, answer] of [
      ['loading', { hold: true }],
      ['unavailable', { error: 'relay_unreachable' }],
    ] as const) {
      const t = await openHosting({ answers: { ...ar, get_account: answer } });
      await panel(t, name).waitFor();
      await t.shot(`settings-hosting-${name}-ar`, { readme: true });
      await t.close();
    }
    const drive = await openHosting({
      config: record(undefined, { hosting: 'drive' }),
      answers: { ...ar, get_account_email: { value: 'ada.drive@example.com' } },
    });
    await drive.page.locator('.st-main .st-email').waitFor();
    await drive.shot('settings-hosting-drive-ar', { readme: true });
  });
});
