import { describe, expect, it } from 'vitest';
import { LANGUAGES } from '../../src/i18n/languages';
import { Screen, screensInChromium, type ScreenOptions } from './harness';

const openScreen = screensInChromium({ window: 'toast', viewport: { width: 420, height: 88 } });

async function openToast(options: ScreenOptions = {}) {
  const screen = await openScreen(options);
  await screen.page.locator('.toast').waitFor();
  await screen.paintDesktop();
  return screen;
}

const card = (s: Screen) => s.page.locator('.toast');

describe('uploader toast in Chromium', () => {
  it('shows each state the back end sends, as a polite live region on a see-through page', async () => {
    const s = await openToast();
    expect(await card(s).getAttribute('aria-live')).toBe('polite');
    expect(await card(s).getAttribute('role')).toBe('status');
    expect(await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    expect(await s.page.locator('.toast-title').textContent()).toBe('Uploading your capture');
    await s.shot('toast-uploading');

    await s.event('toast-state', 'copied');
    await s.page.locator('.toast[data-state="copied"]').waitFor();
    expect(await s.page.locator('.toast-title').textContent()).toBe('Link copied!');
    expect(await s.page.locator('.toast-subtitle').textContent()).toBe('The screenshot link is in your clipboard.');
    const del = s.page.getByRole('button', { name: 'Delete' });
    expect((await del.boundingBox())!.height).toBeGreaterThanOrEqual(44);
    await s.shot('toast-copied', { readme: true });

    await s.event('toast-state', 'limit_reached');
    await s.page.getByRole('button', { name: 'Sign up' }).waitFor();
    expect(await s.page.locator('.toast-title').textContent()).toBe('Daily limit reached');
    expect(await s.page.getByRole('button', { name: 'Delete' }).count()).toBe(0);
    await s.shot('toast-limit-reached');
    await s.page.getByRole('button', { name: 'Sign up' }).click();
    await s.waitForCall('open_account_settings');
    const names = await s.names();
    expect(names.slice(names.indexOf('shell:window.hide'))).toEqual(['shell:window.hide', 'open_account_settings']);
  });

  it('Delete: "Deleting…" while it runs, then "Capture deleted"', async () => {
    const s = await openToast({ answers: { delete_last_upload: { hold: true } } });
    await s.event('toast-state', 'copied');
    await s.page.getByRole('button', { name: 'Delete' }).click();
    const busy = s.page.getByRole('button', { name: 'Deleting…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    expect(await s.page.locator('.toast-title').textContent()).toBe('Link copied!');
    await s.shot('toast-deleting');
    await s.release('delete_last_upload', { ok: true, value: null });
    await s.page.locator('.toast[data-state="deleted"]').waitFor();
    expect(await s.page.locator('.toast-title').textContent()).toBe('Capture deleted');
    expect(await s.page.getByRole('button').count()).toBe(0);
    await s.shot('toast-deleted');
  });

  it('a failed Delete says so and offers it again', async () => {
    const s = await openToast({ answers: { delete_last_upload: { error: 'nothing to delete' } } });
    await s.event('toast-state', 'copied');
    await s.page.getByRole('button', { name: 'Delete' }).click();
    await s.page.locator('.toast[data-state="delete_failed"]').waitFor();
    expect(await s.page.locator('.toast-title').textContent()).toBe('Could not delete the capture');
    expect(await s.page.locator('.toast').textContent()).not.toContain('nothing to delete');
    await s.shot('toast-delete-failed');
    await s.answer('delete_last_upload', { value: null });
    await s.page.getByRole('button', { name: 'Delete' }).click();
    await s.page.locator('.toast[data-state="deleted"]').waitFor();
  });

  it.each([
    ['en', 'Could not share the capture', "PixelNook hosting can't be reached. Check your connection.", 'toast-failed'],
    ['ar', 'تعذّرت مشاركة اللقطة', 'يتعذّر الوصول إلى استضافة PixelNook. تحقّق من اتصالك.', 'toast-failed-ar'],
  ])('a failure that no notification could show: %s', async (language, title, subtitle, shot) => {
    const s = await openToast({ answers: { get_language: { value: language } } });
    await s.page.locator(`html[lang="${language}"]`).waitFor();
    await s.event('toast-state', { state: 'failed', error: 'relay_unreachable' });
    await s.page.locator('.toast.toast-failure[data-state="failed"]').waitFor();
    expect(await s.page.locator('.toast-title').textContent()).toBe(title);
    expect(await s.page.locator('.toast-subtitle').textContent()).toBe(subtitle);
    expect(await s.page.getByRole('button').count()).toBe(0);
    await s.shot(shot, { readme: true });

    // A text without a translation is shown as it came, cut to 200 characters.
    await s.event('toast-state', { state: 'failed', error: 'upload network error: ' + 'x'.repeat(300) });
    await s.page.waitForFunction(() => document.querySelector('.toast-subtitle')?.textContent?.startsWith('upload network error'));
    expect((await s.page.locator('.toast-subtitle').textContent())!.length).toBe(200);
  });

  it('the Delete button keeps its width while it reads "Deleting…", in every language', async () => {
    const s = await openToast({ answers: { delete_last_upload: { hold: true } } });
    for (const language of LANGUAGES) {
      await s.event('language-changed', language);
      await s.event('toast-state', 'copied');
      const button = s.page.locator('.toast-action');
      await s.page.locator(`html[lang="${language}"]`).waitFor();
      const before = (await button.boundingBox())!.width;
      await button.click();
      await s.page.locator('.toast[data-state="deleting"]').waitFor();
      const during = (await button.boundingBox())!.width;
      expect(during, language).toBe(before);
      await s.release('delete_last_upload', { ok: true, value: null });
      await s.page.locator('.toast[data-state="deleted"]').waitFor();
    }
  });

  it('stops the spinner when the system asks for reduced motion', async () => {
    const s = await openToast({ reducedMotion: true });
    const animation = await s.page.locator('.toast-spinner').evaluate((el) => getComputedStyle(el).animationName);
    expect(animation).toBe('none');
  });
});
