import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { screensInChromium } from './harness';

const openMain = screensInChromium({ viewport: { width: 920, height: 680 } });

describe('main window in Chromium', () => {
  it('wizard: Google Drive after a failed try, then Finish opens the settings', async () => {
    const longError = 'Sign-in was cancelled in the browser before access was granted to PixelNook, so nothing was stored at all.';
    const s = await openMain({ answers: { authenticate: { error: longError } } });
    await s.page.getByText('Start without an account').waitFor();
    expect(await s.page.evaluate(() => document.title)).toBe('PixelNook');
    const buttons = await s.page.getByRole('button').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
    expect(Math.min(...buttons)).toBeGreaterThanOrEqual(44);
    await s.shot('wizard-welcome', { readme: true });

    await s.page.getByRole('button', { name: 'Use my Google Drive' }).click();
    await s.page.getByRole('heading', { name: 'Connect Google Drive' }).waitFor();
    await s.shot('wizard-connect');
    await s.page.getByRole('button', { name: 'Connect Google Drive' }).click();
    await s.page.getByRole('alert').waitFor();
    expect(await s.page.getByRole('alert').textContent()).toBe('Error: ' + longError.slice(0, 80));
    await s.shot('wizard-connect-error');

    await s.answer('authenticate', { hold: true });
    await s.page.getByRole('button', { name: 'Retry' }).click();
    await s.page.getByText('A browser window will open. Grant access, then return here.').waitFor();
    expect(await s.page.getByRole('button', { name: 'Loading…' }).isDisabled()).toBe(true);
    await s.shot('wizard-connect-busy');
    await s.release('authenticate', { ok: true, value: 'ada.lovelace@example.com' });
    await s.page.getByText('Connected!').waitFor();
    expect(await s.page.getByText('ada.lovelace@example.com').getAttribute('class')).toContain('ltr');
    await s.shot('wizard-success');

    // A "navigate" during the wizard only brings the window up; the section waits.
    await s.event('navigate', 'account');
    await s.waitForCall('shell:window.focus');
    expect(await s.page.getByText('Connected!').count()).toBe(1);

    await s.page.getByRole('button', { name: 'Finish' }).click();
    await s.page.locator('.st[data-category="hosting"]').waitFor();
    expect((await s.waitForCall('set_hosting')).args).toEqual({ hosting: 'drive' });
    // The wizard stores the host and turns on the start, then the settings load.
    await s.waitForCall('get_pixelnook_email');
    const names = await s.names();
    expect(names.slice(names.indexOf('set_hosting'))).toEqual([
      'set_hosting',
      'shell:autostart.enable',
      'get_config',
      'get_account_email',
      'get_pixelnook_email',
      'is_drive_available',
    ]);
    // The window has a name of its own in the task bar from now on.
    expect(await s.page.evaluate(() => document.title)).toBe('PixelNook Settings');
  });

  it('wizard: a copy without a Google client does not offer Drive', async () => {
    const s = await openMain({ answers: { is_drive_available: { value: false } } });
    const drive = s.page.locator('[data-action="drive"]');
    await s.page.getByText('Google Drive is not available in this copy').waitFor();
    expect(await drive.isDisabled()).toBe(true);
    expect(await drive.getAttribute('aria-describedby')).toBe('wz-drive-unavailable');
    await s.shot('wizard-drive-unavailable');
    await drive.click({ force: true });
    await s.page.waitForTimeout(200);
    expect(await s.page.getByRole('heading', { name: 'Connect Google Drive' }).count()).toBe(0);
    await s.page.getByRole('button', { name: 'Start without an account' }).click();
    expect((await s.waitForCall('set_hosting')).args).toEqual({ hosting: 'pixelnook' });
  });

  it('wizard: "Start without an account" stores the hosting service only', async () => {
    const s = await openMain();
    await s.page.getByRole('button', { name: 'Start without an account' }).click();
    await s.page.locator('.st').waitFor();
    expect((await s.waitForCall('set_hosting')).args).toEqual({ hosting: 'pixelnook' });
    expect(await s.names()).not.toContain('authenticate');
  });

  it('wizard: after a failed Drive connection the hosting service is one press away', async () => {
    const s = await openMain({ answers: { authenticate: { error: 'Google sign-in was not completed (access_denied).' } } });
    await s.page.getByRole('button', { name: 'Use my Google Drive' }).click();
    expect(await s.page.getByRole('button', { name: 'Start without an account' }).count()).toBe(0);
    await s.page.getByRole('button', { name: 'Connect Google Drive' }).click();
    await s.page.getByRole('alert').waitFor();
    expect(await s.page.getByRole('alert').textContent()).toBe('Error: Google sign-in was not completed (access_denied).');
    await s.shot('wizard-connect-way-back');
    await s.page.getByRole('button', { name: 'Start without an account' }).click();
    await s.page.locator('.st').waitFor();
    expect((await s.waitForCall('set_hosting')).args).toEqual({ hosting: 'pixelnook' });
  });

  it('after the first run the settings open, and "about" switches to About', async () => {
    const s = await openMain({ answers: { is_first_run: { value: false } } });
    await s.page.locator('.st[data-category="capture"]').waitFor();
    await s.event('navigate', 'about');
    await s.page.locator('.st[data-category="about"]').waitFor();
    expect(await s.names()).toEqual(
      expect.arrayContaining(['get_language', 'shell:notify.permission', 'is_first_run', 'shell:window.show', 'shell:window.focus']),
    );
  });

  it('an odd window parameter builds the main screen without asking about notifications', async () => {
    const s = await openMain({ search: '?window=bogus' });
    await s.page.getByText('Start without an account').waitFor();
    expect(await s.names()).not.toContain('shell:notify.permission');
  });

  it('Arabic mirrors the page and French turns it back', async () => {
    const s = await openMain({ answers: { get_language: { value: 'ar' } } });
    await s.page.locator('.wz').waitFor();
    const attrs = () => s.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
    expect(await attrs()).toEqual(['ar', 'rtl']);
    await s.shot('wizard-welcome-ar', { readme: true });
    await s.event('language-changed', 'fr');
    expect(await attrs()).toEqual(['fr', 'ltr']);
    const fr = JSON.parse(readFileSync(join(__dirname, '../../../locales/fr.json'), 'utf8')) as Record<string, string>;
    expect(await s.page.locator('[data-action="no-account"]').textContent()).toBe(fr['wizard.welcome.no_account']);
    await s.event('language-changed', 'he');
    expect(await attrs()).toEqual(['he', 'rtl']);
  });

  it('keyboard focus shows the accent ring', async () => {
    const s = await openMain();
    await s.page.getByText('Start without an account').waitFor();
    await s.page.keyboard.press('Tab');
    const ring = await s.page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(ring).toContain('rgb(37, 99, 235) 0px 0px 0px 4px');
    expect(ring).toContain('rgb(15, 23, 42) 0px 0px 0px 2px');
  });
});
