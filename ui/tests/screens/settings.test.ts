import { describe, expect, it } from 'vitest';
import { screensInChromium, type Screen } from './harness';
import { ONE, openSettingsWith, record, showSection, type Profile, type SettingsOptions } from './settingsPage';

const openMain = screensInChromium({ viewport: { width: 960, height: 720 } });

const TWO = [...ONE, { hotkey: 'Alt+Shift+S', mode: 'region', after: 'share' }];
const THREE = [...TWO, { hotkey: 'Ctrl+Alt+Num5', mode: 'full_screen', after: 'annotate' }];

const openSettings = (options: SettingsOptions = {}) => openSettingsWith(openMain, options);

const cardHead = (s: Screen, n: number) => s.page.locator(`[data-card="${n}"] .st-card-head`);
const saved = async (s: Screen) => (await s.calls()).filter((c) => c.name === 'save_profiles').map((c) => c.args.profiles);

describe('settings frame in Chromium', () => {
  it('shows a busy placeholder until the settings arrive, then the side bar, header and section', async () => {
    const s = await openSettings({ answers: { get_config: { hold: true } } });
    const placeholder = s.page.locator('.st-placeholder');
    await placeholder.waitFor();
    expect(await placeholder.getAttribute('aria-busy')).toBe('true');
    expect(await s.page.locator('.st-title').textContent()).toBe('Capture');
    expect(await s.page.locator('.st-desc').textContent()).toBe('What each shortcut does, from the key press to the copied link.');
    const started = await s.names();
    expect(started).toEqual(expect.arrayContaining(['get_config', 'get_account_email', 'get_pixelnook_email']));

    await s.release('get_config', { ok: true, value: record(TWO) });
    await s.page.getByText('Capture shortcuts (2 of 3)').waitFor();
    expect(await placeholder.count()).toBe(0);
    const nav = s.page.getByRole('navigation', { name: 'Settings categories' });
    expect((await nav.boundingBox())!.width).toBe(224);
    expect(await nav.getByRole('button').allTextContents()).toEqual([
      'Capture',
      'Hosting',
      'History',
      'General',
      'About',
      'Active hostingPixelNookNo account',
    ]);
    expect(await nav.locator('[aria-current="page"]').textContent()).toBe('Capture');
    expect(await s.page.locator('.st-saved').textContent()).toBe('Saved automatically');
    // The side bar stays while the content scrolls.
    expect(await s.page.evaluate(() => getComputedStyle(document.querySelector('.st-content')!).overflowY)).toBe('auto');

    await showSection(s, 'History');
    expect(await s.page.locator('.st-title').textContent()).toBe('History');
    expect(await s.page.locator('.st-saved').count()).toBe(0);
    await showSection(s, 'Capture');
    expect(await s.page.locator('.st-saved').count()).toBe(1);
  });

  it('names the active host and its account in the side bar card, which opens Hosting', async () => {
    const email = 'ada.lovelace.with.a.rather.long.address@example.com';
    const s = await openSettings({
      config: record(ONE, { hosting: 'drive' }),
      answers: { get_account_email: { value: email }, get_pixelnook_email: { value: 'other@example.com' } },
    });
    const card = s.page.locator('.st-host');
    await card.getByText('Google Drive').waitFor();
    const shown = card.locator('.st-host-email');
    expect(await shown.textContent()).toBe(email);
    expect(await shown.evaluate((e) => [getComputedStyle(e).direction, getComputedStyle(e).textOverflow])).toEqual(['ltr', 'ellipsis']);
    await card.click();
    await s.page.locator('.st[data-category="hosting"]').waitFor();
  });

  it('says "Not connected" for Drive without an account, and keeps the placeholder when get_config fails', async () => {
    const drive = await openSettings({ config: record(ONE, { hosting: 'drive' }), answers: { get_account_email: { error: 'offline' } } });
    await drive.page.locator('.st-host').getByText('Not connected').waitFor();
    await drive.close();

    const s = await openSettings({ answers: { get_config: { error: 'config unreadable' } } });
    await s.waitForCall('get_config');
    await s.page.locator('.st-placeholder[aria-busy="true"]').waitFor();
    await showSection(s, 'General');
    expect(await s.page.locator('.st-placeholder').count()).toBe(1);
    expect(await s.page.locator('.st-host').count()).toBe(0);
  });
});

describe('capture section in Chromium', () => {
  it('opens one card at a time and saves a changed mode or action as the whole list', async () => {
    const s = await openSettings({ config: record(TWO) });
    await cardHead(s, 0).waitFor();
    expect(await cardHead(s, 0).getAttribute('aria-expanded')).toBe('true');
    expect(await cardHead(s, 1).getAttribute('aria-expanded')).toBe('false');
    expect(await cardHead(s, 0).locator('kbd').allTextContents()).toEqual(['Ctrl', 'Print Screen']);
    expect(await cardHead(s, 0).locator('.st-card-summary').textContent()).toBe('Pick what to capture · Then edit or share');
    expect(await cardHead(s, 1).locator('.st-card-summary').textContent()).toBe('Region · Share directly');
    expect(await cardHead(s, 1).getByText('No confirmation').count()).toBe(1);
    expect(await cardHead(s, 0).getByText('No confirmation').count()).toBe(0);
    expect(await s.page.getByText('Opens on the last mode you used. Change it with R, F or W.').count()).toBe(1);
    await s.shot('settings-capture', { readme: true });

    await cardHead(s, 1).click();
    expect(await cardHead(s, 0).getAttribute('aria-expanded')).toBe('false');
    expect(await cardHead(s, 1).getAttribute('aria-expanded')).toBe('true');
    const open = s.page.locator('[data-card="1"]');
    expect(await open.getByText('You draw the frame with the mouse.').count()).toBe(1);
    expect(await open.getByText(/The link is public and created without a preview/).count()).toBe(1);
    await s.shot('settings-capture-share');
    await cardHead(s, 1).click();
    expect(await s.page.locator('.st-card-open').count()).toBe(0);
    await cardHead(s, 0).click();

    const what = s.page.getByRole('group', { name: 'What to capture' });
    await what.getByRole('button', { name: 'Active window' }).click();
    await what.locator('[aria-pressed="true"]', { hasText: 'Active window' }).waitFor();
    expect(await s.page.getByText('The window in front, with nothing to select.').count()).toBe(1);
    const after = s.page.getByRole('group', { name: 'After the capture' });
    await after.getByRole('button', { name: 'Share directly' }).click();
    await cardHead(s, 0).getByText('No confirmation').waitFor();
    expect(await s.page.locator('[data-card="0"] .st-warning').count()).toBe(1);
    expect(await saved(s)).toEqual([
      [{ ...ONE[0], mode: 'active_window' }, TWO[1]],
      [{ ...ONE[0], mode: 'active_window', after: 'share' }, TWO[1]],
    ]);
  });

  it('maps save errors to texts, keeps the last saved list, and clears the message on the next attempt', async () => {
    const s = await openSettings({ answers: { save_profiles: { error: 'hotkey_unavailable' } } });
    const what = s.page.getByRole('group', { name: 'What to capture' });
    for (const [code, text] of [
      ['hotkey_unavailable', 'This combination is taken by another application. Try another one.'],
      ['duplicate_hotkey', 'This combination is already used by another shortcut.'],
      ['invalid_hotkey', "This combination can't be used as a shortcut."],
      ['x'.repeat(150), 'Could not save: ' + 'x'.repeat(120)],
    ] as const) {
      await s.answer('save_profiles', { error: code });
      await what.getByRole('button', { name: 'Region' }).click();
      await s.page.locator(`.st-error[data-error="${code}"]`).waitFor();
      expect(await s.page.getByRole('alert').textContent()).toBe(text);
      expect(await what.locator('[aria-pressed="true"]').textContent()).toBe('Ask');
      expect(await cardHead(s, 0).locator('.st-card-summary').textContent()).toBe('Pick what to capture · Then edit or share');
    }
    await s.shot('settings-capture-error');
    await s.answer('save_profiles', { hold: true });
    await what.getByRole('button', { name: 'Region' }).click();
    await s.waitForCall('save_profiles', 5);
    expect(await s.page.getByRole('alert').count()).toBe(0);
    await s.release('save_profiles', { ok: true, value: null });
    await what.locator('[aria-pressed="true"]', { hasText: 'Region' }).waitFor();
  });

  it('records a combination from the physical keys, in the modifier order, and shows "Shortcut saved" for 3 seconds', async () => {
    const s = await openSettings();
    const card = s.page.locator('[data-card="0"]');
    const status = card.getByRole('status');
    expect(await status.getAttribute('aria-live')).toBe('polite');
    expect(await card.locator('.st-recorder-keys').textContent()).toBe('Ctrl + Print Screen');

    await card.getByRole('button', { name: 'Change keys' }).click();
    expect(await card.locator('.st-recorder-keys').textContent()).toBe('…');
    expect(await status.textContent()).toBe('Press your key combination…');
    const cancel = card.getByRole('button', { name: 'Cancel' });
    expect(await cancel.getAttribute('class')).toContain('btn-primary');
    await s.shot('settings-capture-recording');

    // Modifiers alone keep recording; the order of the text is fixed, not the order of pressing.
    await s.page.keyboard.down('Shift');
    await s.page.keyboard.down('Control');
    expect(await status.textContent()).toBe('Press your key combination…');
    await s.page.keyboard.press('F9');
    await s.page.keyboard.up('Control');
    await s.page.keyboard.up('Shift');
    await status.getByText('Shortcut saved').waitFor();
    const shownAt = Date.now();
    expect(await saved(s)).toEqual([[{ hotkey: 'Ctrl+Shift+F9', mode: 'ask', after: 'ask' }]]);
    expect(await card.locator('.st-recorder-keys').textContent()).toBe('Ctrl + Shift + F9');
    expect(await cardHead(s, 0).locator('kbd').allTextContents()).toEqual(['Ctrl', 'Shift', 'F9']);
    await s.page.waitForFunction(() => document.querySelector('[data-card="0"] [role="status"]')!.textContent === '', null, {
      timeout: 6000,
      polling: 50,
    });
    expect(Date.now() - shownAt).toBeGreaterThan(2500);

    // Escape alone cancels without saving; with Ctrl it is a combination.
    await card.getByRole('button', { name: 'Change keys' }).click();
    await s.page.keyboard.press('Escape');
    expect(await status.textContent()).toBe('');
    expect(await card.getByRole('button', { name: 'Change keys' }).count()).toBe(1);
    await card.getByRole('button', { name: 'Change keys' }).click();
    await s.page.keyboard.press('Control+Escape');
    await status.getByText('Shortcut saved').waitFor();
    // A key without modifiers is a combination too, and the press never reaches the page.
    await card.getByRole('button', { name: 'Change keys' }).click();
    await s.page.keyboard.press('Tab');
    await s.waitForCall('save_profiles', 3);
    // Pressing Cancel stops without saving.
    await card.getByRole('button', { name: 'Change keys' }).click();
    await card.getByRole('button', { name: 'Cancel' }).click();
    expect((await saved(s)).map((list) => (list as Profile[])[0]!.hotkey)).toEqual(['Ctrl+Shift+F9', 'Ctrl+Escape', 'Tab']);
  });

  it("holds the program's shortcuts suspended only while recording, and shows the modifiers held", async () => {
    const s = await openSettings();
    const card = s.page.locator('[data-card="0"]');
    const keys = card.locator('.st-recorder-keys');
    const shortcutCalls = async () => (await s.names()).filter((n) => n.startsWith('shell:shortcuts.') || n === 'save_profiles');

    await card.getByRole('button', { name: 'Change keys' }).click();
    await s.waitForCall('shell:shortcuts.suspend');
    expect(await keys.textContent()).toBe('…');
    await s.page.keyboard.down('Shift');
    expect(await keys.textContent()).toBe('Shift + …');
    await s.page.keyboard.down('Control');
    expect(await keys.textContent()).toBe('Ctrl + Shift + …');
    await s.shot('settings-capture-recording-held', { readme: true });
    await s.page.keyboard.up('Shift');
    expect(await keys.textContent()).toBe('Ctrl + …');
    await s.page.keyboard.down('Shift');
    await s.page.keyboard.press('KeyS');
    await s.page.keyboard.up('Shift');
    await s.page.keyboard.up('Control');
    await s.waitForCall('save_profiles');
    // The shortcuts are back before the combination is saved.
    expect(await shortcutCalls()).toEqual(['shell:shortcuts.suspend', 'shell:shortcuts.resume', 'save_profiles']);

    // Every other way recording ends gives them back too: Escape, Cancel, the
    // window losing the keyboard or hiding, and the section going away.
    const endings: [string, () => Promise<unknown>][] = [
      ['Escape', () => s.page.keyboard.press('Escape')],
      ['Cancel', () => card.getByRole('button', { name: 'Cancel' }).click()],
      ['blur', () => s.page.evaluate(() => window.dispatchEvent(new Event('blur')))],
      [
        'hidden',
        () =>
          s.page.evaluate(() => {
            Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
            document.dispatchEvent(new Event('visibilitychange'));
            Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
          }),
      ],
    ];
    for (const [n, [how, end]] of endings.entries()) {
      await card.getByRole('button', { name: 'Change keys' }).click();
      await s.waitForCall('shell:shortcuts.suspend', n + 2);
      await end();
      await s.waitForCall('shell:shortcuts.resume', n + 2);
      expect(await card.getByRole('button', { name: 'Change keys' }).count(), how).toBe(1);
    }
    await card.getByRole('button', { name: 'Change keys' }).click();
    await s.waitForCall('shell:shortcuts.suspend', 6);
    await s.page.locator('.st-nav-item[data-category="general"]').click();
    await s.waitForCall('shell:shortcuts.resume', 6);
    const calls = await shortcutCalls();
    expect(calls.filter((n) => n === 'save_profiles')).toHaveLength(1);
    expect(calls.at(-1)).toBe('shell:shortcuts.resume');
  });

  it('records by the physical key whatever it types, and ignores keys without a name', async () => {
    const s = await openSettings();
    const card = s.page.locator('[data-card="0"]');
    type Init = Record<string, string | boolean>;
    const press = (init: Init) =>
      s.page.evaluate((i: Init) => window.dispatchEvent(new KeyboardEvent('keydown', i)), init);
    const cases: [Init, string][] = [
      [{ code: 'KeyQ', key: 'a', altKey: true }, 'Alt+Q'],
      [{ code: 'Digit7', key: '&', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+7'],
      [{ code: 'Numpad3', key: 'PageDown', ctrlKey: true }, 'Ctrl+Num3'],
      [{ code: 'NumpadEnter', key: 'Enter', metaKey: true, altKey: true }, 'Alt+Meta+Enter'],
      [{ code: 'Quote', key: 'ä', ctrlKey: true }, "Ctrl+'"],
    ];
    for (const [n, [init, hotkey]] of cases.entries()) {
      await card.getByRole('button', { name: 'Change keys' }).click();
      await press({ code: 'AudioVolumeUp', ctrlKey: true });
      await press({ code: 'ShiftLeft', shiftKey: true });
      expect(await card.getByRole('status').textContent()).toBe('Press your key combination…');
      await press(init);
      await s.waitForCall('save_profiles', n + 1);
      expect((await saved(s))[n]).toEqual([{ hotkey, mode: 'ask', after: 'ask' }]);
      await card.getByRole('button', { name: 'Change keys' }).waitFor();
    }
  });

  it('adds a shortcut through the New shortcut panel, recording again after a refusal, and deletes one', async () => {
    const s = await openSettings({ answers: { save_profiles: { error: 'duplicate_hotkey' } } });
    await cardHead(s, 0).waitFor();
    // One shortcut cannot be deleted.
    expect(await s.page.getByRole('button', { name: 'Delete this shortcut' }).count()).toBe(0);
    // Only one recorder records: the card's stops when the panel's starts.
    await s.page.locator('[data-card="0"]').getByRole('button', { name: 'Change keys' }).click();
    await s.page.getByRole('button', { name: 'Add a shortcut' }).click();
    expect(await s.page.locator('[data-card="0"]').getByRole('status').textContent()).toBe('');
    const panel = s.page.locator('.st-card-new');
    expect(await panel.locator('h3').textContent()).toBe('New shortcut');
    expect(await panel.getByRole('status').textContent()).toBe('Press your key combination…');
    expect(await s.page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    expect(await s.page.getByRole('button', { name: 'Add a shortcut' }).count()).toBe(0);
    await s.shot('settings-capture-new');

    await s.page.keyboard.press('Control+PrintScreen');
    await s.page.getByText('This combination is already used by another shortcut.').waitFor();
    await panel.getByText('Press your key combination…').waitFor();

    // Escape alone closes the panel; the error stays until the next attempt.
    await s.page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);
    await s.page.getByRole('button', { name: 'Add a shortcut' }).click();
    await s.answer('save_profiles', { value: null });
    await s.page.keyboard.press('Alt+Shift+KeyS');
    await s.page.getByText('Capture shortcuts (2 of 3)').waitFor();
    expect(await panel.count()).toBe(0);
    expect(await cardHead(s, 1).getAttribute('aria-expanded')).toBe('true');
    expect(await s.page.getByRole('alert').count()).toBe(0);
    expect((await saved(s)).at(-1)).toEqual([ONE[0], { hotkey: 'Alt+Shift+S', mode: 'ask', after: 'ask' }]);

    await s.page.getByRole('button', { name: 'Add a shortcut' }).click();
    await s.page.keyboard.press('Control+Alt+Numpad5');
    await s.page.getByText('Capture shortcuts (3 of 3)').waitFor();
    expect(await s.page.getByRole('button', { name: 'Add a shortcut' }).count()).toBe(0);

    await s.page.locator('[data-card="2"]').getByRole('button', { name: 'Delete this shortcut' }).waitFor();
    await cardHead(s, 1).click();
    await s.page.locator('[data-card="1"]').getByRole('button', { name: 'Delete this shortcut' }).click();
    await s.page.getByText('Capture shortcuts (2 of 3)').waitFor();
    expect(await cardHead(s, 0).getAttribute('aria-expanded')).toBe('true');
    expect((await saved(s)).at(-1)).toEqual([ONE[0], { hotkey: 'Ctrl+Alt+Num5', mode: 'ask', after: 'ask' }]);
  });

  it('with three shortcuts offers no Add; a failed delete keeps the card', async () => {
    const s = await openSettings({ config: record(THREE), answers: { save_profiles: { error: 'disk full' } } });
    await s.page.getByText('Capture shortcuts (3 of 3)').waitFor();
    expect(await s.page.getByRole('button', { name: 'Add a shortcut' }).count()).toBe(0);
    await s.page.locator('[data-card="0"]').getByRole('button', { name: 'Delete this shortcut' }).click();
    await s.page.getByText('Could not save: disk full').waitFor();
    expect(await s.page.locator('.st-card').count()).toBe(3);
  });

  it('shows the remembered choice live and resets it', async () => {
    const s = await openSettings({ config: record(ONE, { last_choice: { mode: 'window' } }) });
    const row = s.page.locator('.st-row', { hasText: 'Last choice' }).or(s.page.locator('.st-row').last());
    await s.page.getByText('Remembered: Window').waitFor();
    expect(await s.page.getByText('With “Ask”, your last choice is preselected. Nothing is shared without your confirmation.').count()).toBe(1);

    await s.event('last-choice-changed', { mode: 'region', after: 'save' });
    await s.page.getByText('Remembered: Region · Save & share').waitFor();
    await s.event('last-choice-changed', { after: 'edit' });
    await s.page.getByText('Remembered: Edit').waitFor();
    await s.event('last-choice-changed', { mode: 'fullScreen', after: 'save' });
    await s.page.getByText('Remembered: Full Screen · Save & share').waitFor();

    const reset = row.getByRole('button', { name: 'Reset' });
    await reset.click();
    await s.page.getByText('No choice remembered').waitFor();
    expect(await reset.isDisabled()).toBe(true);
    expect(await s.names()).toContain('reset_last_choice');
    // The window keeps it, hidden or not, until the next event.
    await showSection(s, 'About');
    await showSection(s, 'Capture');
    expect(await s.page.getByText('No choice remembered').count()).toBe(1);
  });
});

describe('general section in Chromium', () => {
  it('shows start-with-the-computer from the shell, the notify switch and the language list', async () => {
    const s = await openSettings({
      config: record(ONE, { language: 'fr', notify_link: true }),
      answers: { 'shell:autostart.isEnabled': { value: true } },
    });
    await showSection(s, 'General');
    const startup = s.page.getByRole('switch', { name: 'Start with your computer' });
    await s.page.locator('.st-switch-on').first().waitFor();
    await s.page.waitForFunction(() => document.querySelector('[role="switch"]')!.getAttribute('aria-checked') === 'true');
    expect((await startup.boundingBox())!).toMatchObject({ width: 42, height: 24 });
    await s.shot('settings-general', { readme: true });

    await startup.click();
    await s.waitForCall('shell:autostart.disable');
    await s.page.waitForFunction(() => document.querySelector('[role="switch"]')!.getAttribute('aria-checked') === 'false');
    // A failure leaves the switch as it was.
    await s.answer('shell:autostart.enable', { error: 'cannot write the autostart entry' });
    await startup.click();
    await s.waitForCall('shell:autostart.enable');
    expect(await startup.getAttribute('aria-checked')).toBe('false');

    const notify = s.page.getByRole('switch', { name: '“Link copied” message' });
    expect(await notify.getAttribute('aria-checked')).toBe('true');
    await notify.click();
    expect((await s.waitForCall('save_notify_link')).args).toEqual({ enabled: false });
    expect(await notify.getAttribute('aria-checked')).toBe('false');

    const language = s.page.locator('#st-language');
    expect(await s.page.getByLabel('Language').count()).toBe(1);
    expect(await language.inputValue()).toBe('fr');
    expect(await language.locator('option').allTextContents()).toEqual([
      'Automatic', 'English', '简体中文', '繁體中文', 'Español', 'Português (Brasil)', 'Français', 'Deutsch', '日本語', '한국어',
      'Русский', 'Українська', 'Bahasa Indonesia', 'हिन्दी', 'Türkçe', 'Tiếng Việt', 'Italiano', 'Polski', 'العربية', 'עברית', 'فارسی',
    ]);
    await language.selectOption('de');
    expect((await s.waitForCall('set_language')).args).toEqual({ language: 'de' });
    // The texts change when the back end says so, not before.
    expect(await s.page.locator('.st-title').textContent()).toBe('General');
    await s.event('language-changed', 'de');
    await s.page.locator('.st-title', { hasText: 'Allgemein' }).waitFor();
    await language.selectOption('auto');
    expect((await s.waitForCall('set_language', 2)).args).toEqual({ language: 'auto' });
    await s.event('language-changed', 'en');
    await s.page.locator('.st-title', { hasText: 'General' }).waitFor();
    expect(await language.inputValue()).toBe('auto');
  });

  it('keeps the chosen values when their commands fail, without a message', async () => {
    const s = await openSettings({
      answers: { save_notify_link: { error: 'read-only' }, set_language: { error: 'read-only' } },
    });
    await showSection(s, 'General');
    const notify = s.page.getByRole('switch', { name: '“Link copied” message' });
    await notify.click();
    await s.waitForCall('save_notify_link');
    expect(await notify.getAttribute('aria-checked')).toBe('false');
    await s.page.getByLabel('Language').selectOption('ja');
    await s.waitForCall('set_language');
    expect(await s.page.getByLabel('Language').inputValue()).toBe('ja');
    expect(await s.page.getByRole('alert').count()).toBe(0);
  });

  it('shows the failed check as an error while the update commands are missing', async () => {
    const missing = 'unknown command "check_for_update"';
    const s = await openSettings({ answers: { check_for_update: { error: missing } } });
    await showSection(s, 'General');
    await s.page.getByRole('button', { name: 'Check for updates' }).click();
    const error = s.page.getByRole('alert');
    await error.waitFor();
    expect(await error.textContent()).toBe('Update check failed: ' + missing);
    expect(await error.getAttribute('title')).toBe(missing);
    expect(await s.page.getByText(/up to date/).count()).toBe(0);
    await s.shot('settings-general-update-error');

    const long = 'Update check failed: ' + 'the release feed answered something unreadable '.repeat(5);
    await s.answer('check_for_update', { error: long });
    await s.page.getByRole('button', { name: 'Check for updates' }).click();
    await s.page.getByRole('alert').and(s.page.locator(`[title="${long}"]`)).waitFor();
    expect(await s.page.getByRole('alert').textContent()).toBe('Update check failed: ' + long.slice(0, 120));
  });

  it.each([
    ['en', 'Updates are not set up in this copy of PixelNook.'],
    ['de', 'Updates sind in dieser Installation von PixelNook nicht eingerichtet.'],
  ])('says in words that updates are not set up in this copy: %s', async (language, text) => {
    const s = await openSettings({ answers: { get_language: { value: language }, check_for_update: { error: 'updates_not_set_up' } } });
    await s.page.locator('.st-nav-item[data-category="general"]').click();
    await s.page.locator('.st-update .btn').click();
    await s.waitForCall('check_for_update');
    await s.page.getByText(text).waitFor();
    expect(await s.page.getByRole('alert').count()).toBe(0);
    expect(await s.page.locator('.st-update').textContent()).not.toContain('updates_not_set_up');
  });

  it('checks, shows the notes, installs, and reports a failed installation', async () => {
    const s = await openSettings({ answers: { check_for_update: { hold: true }, install_update: { hold: true } } });
    await showSection(s, 'General');
    await s.page.getByRole('button', { name: 'Check for updates' }).click();
    const busy = s.page.getByRole('button', { name: 'Checking for updates…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await s.release('check_for_update', { ok: true, value: { available: false, currentVersion: '1.9.2', latestVersion: null, releaseNotes: null } });
    await s.page.getByText('PixelNook is up to date (v1.9.2).').waitFor();

    await s.page.getByRole('button', { name: 'Check for updates' }).click();
    const notes = 'Faster uploads.\nThe annotator keeps the last colour.\n' + 'More fixes.\n'.repeat(10);
    await s.release('check_for_update', {
      ok: true,
      value: { available: true, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: notes },
    });
    await s.page.getByText('Update available: v2.0.0').waitFor();
    const box = s.page.locator('.st-update-notes');
    expect(await box.evaluate((e) => [e.textContent, getComputedStyle(e).whiteSpace, e.getBoundingClientRect().height])).toEqual([
      notes,
      'pre-wrap',
      96,
    ]);
    await s.shot('settings-general-update-available');
    await s.page.getByRole('button', { name: 'Download & install' }).click();
    await s.page.getByText('Downloading update…').waitFor();
    expect(await s.page.getByRole('button', { name: 'Check for updates' }).isDisabled()).toBe(true);
    await s.release('install_update', { ok: false, error: 'Download request failed with status: 404' });
    await s.page.getByText('Update check failed: Download request failed with status: 404').waitFor();
  });

  it('offers the download page instead of installing a copy from the system\'s packages', async () => {
    const page = 'https://example.test/download';
    const s = await openSettings({
      answers: {
        check_for_update: {
          value: { available: true, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: null, downloadPage: page },
        },
      },
    });
    await showSection(s, 'General');
    await s.page.getByRole('button', { name: 'Check for updates' }).click();
    await s.page.getByText("This copy is updated by your system's package manager.").waitFor();
    expect(await s.page.getByRole('button', { name: 'Download & install' }).count()).toBe(0);
    await s.page.getByRole('button', { name: 'Open download page' }).click();
    expect((await s.waitForCall('shell:openUrl')).args).toEqual({ url: page });
    expect(await s.names()).not.toContain('install_update');
  });

  it('"Check for Updates" from the tray opens General and runs one check per request', async () => {
    const s = await openSettings({
      answers: { check_for_update: { value: { available: false, currentVersion: '1.9.2', latestVersion: null, releaseNotes: null } } },
    });
    await cardHead(s, 0).waitFor();
    await s.event('navigate', 'check-updates');
    await s.page.getByText('PixelNook is up to date (v1.9.2).').waitFor();
    expect(await s.page.locator('.st').getAttribute('data-category')).toBe('general');
    await showSection(s, 'About');
    await showSection(s, 'General');
    await s.event('navigate', 'check-updates');
    await s.waitForCall('check_for_update', 2);
    await s.page.waitForTimeout(200);
    expect((await s.names()).filter((n) => n === 'check_for_update')).toHaveLength(2);
  });
});

describe('about section in Chromium', () => {
  it('shows the version, the author, the page link and the licence', async () => {
    const s = await openSettings();
    await s.event('navigate', 'about');
    await s.page.locator('.st[data-category="about"]').waitFor();
    expect(await s.page.locator('.st-about-name').textContent()).toBe('PixelNook');
    expect(await s.page.locator('.st-about-version').textContent()).toBe('Version 1.9.2');
    expect(await s.page.getByText('Capture your screen and instantly get a link you can paste anywhere.').count()).toBe(1);
    const link = s.page.getByRole('button', { name: 'pixelnook', exact: true });
    await link.click();
    expect((await s.waitForCall('shell:openUrl')).args).toEqual({ url: 'https://github.com/pixelnook' });
    expect(await s.page.getByText('MIT License', { exact: true }).count()).toBe(1);
    const licence = s.page.locator('.st-licence');
    expect(await licence.textContent()).toMatch(/^MIT License\n\nCopyright .*Permission is hereby granted/s);
    expect(await licence.evaluate((e) => [getComputedStyle(e).direction, e.getBoundingClientRect().height, e.scrollHeight > 160])).toEqual([
      'ltr',
      160,
      true,
    ]);
    await s.shot('settings-about', { readme: true });
  });
});

describe('settings in right-to-left languages and by keyboard', () => {
  it('mirrors the window in Arabic and keeps hotkeys, e-mails and the licence left to right', async () => {
    const s = await openSettings({
      config: record(TWO),
      answers: { get_language: { value: 'ar' }, get_pixelnook_email: { value: 'ada@example.com' } },
    });
    await cardHead(s, 0).waitFor();
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    const nav = (await s.page.getByRole('navigation').boundingBox())!;
    const main = (await s.page.locator('.st-main').boundingBox())!;
    expect(nav.x).toBeGreaterThan(main.x);
    expect(await cardHead(s, 0).locator('.st-caps').evaluate((e) => getComputedStyle(e).direction)).toBe('ltr');
    // The caps read as the recorder's field does, "+" between them, from the left.
    for (const n of [0, 1]) {
      const shown = await cardHead(s, n)
        .locator('.st-caps > *')
        .evaluateAll((parts) =>
          parts
            .map((p) => ({ x: p.getBoundingClientRect().x, text: p.textContent }))
            .sort((a, b) => a.x - b.x)
            .map((p) => p.text)
            .join(' '),
        );
      expect(shown).toBe(TWO[n]!.hotkey.split('+').map((k) => k.replace('PrintScreen', 'Print Screen')).join(' + '));
    }
    expect(await s.page.locator('[data-card="0"] .st-recorder-keys').textContent()).toBe('Ctrl + Print Screen');
    expect(await s.page.locator('.st-title').textContent()).not.toBe('Capture');
    await s.shot('settings-capture-ar', { readme: true });
    // Recording, the held modifiers read left to right too.
    await s.page.locator('[data-card="0"] .st-recorder-btn').click();
    await s.page.keyboard.down('Control');
    await s.page.keyboard.down('Shift');
    const keys = s.page.locator('[data-card="0"] .st-recorder-keys');
    expect(await keys.textContent()).toBe('Ctrl + Shift + …');
    expect(await keys.evaluate((e) => getComputedStyle(e).direction)).toBe('ltr');
    await s.shot('settings-capture-recording-held-ar', { readme: true });
    await s.page.keyboard.up('Shift');
    await s.page.keyboard.up('Control');
    await s.page.keyboard.press('Escape');

    await s.page.locator('.st-nav-item[data-category="general"]').click();
    const knob = (await s.page.locator('[role="switch"][aria-checked="false"] .st-knob').first().boundingBox())!;
    const track = (await s.page.locator('[role="switch"][aria-checked="false"]').first().boundingBox())!;
    expect(knob.x + knob.width / 2).toBeGreaterThan(track.x + track.width / 2);
    await s.shot('settings-general-ar', { readme: true });

    await s.page.locator('.st-nav-item[data-category="about"]').click();
    expect(await s.page.locator('.st-licence').evaluate((e) => getComputedStyle(e).direction)).toBe('ltr');
    expect(await s.page.locator('.st-about-version .ltr').textContent()).toBe('1.9.2');
    await s.shot('settings-about-ar', { readme: true });
    await s.event('language-changed', 'he');
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    await s.event('language-changed', 'fa');
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
  });

  it('reaches every control with Tab in order, shows the focus ring, and works with Enter and Space', async () => {
    const s = await openSettings({ config: record(TWO) });
    await cardHead(s, 0).waitFor();
    const focused = () =>
      s.page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return (e.getAttribute('aria-label') ?? e.textContent ?? '').trim();
      });
    const order: string[] = [];
    for (let i = 0; i < 16; i++) {
      await s.page.keyboard.press('Tab');
      order.push(await focused());
    }
    expect(order.slice(0, 12)).toEqual([
      'Capture',
      'Hosting',
      'History',
      'General',
      'About',
      'Active hostingPixelNookNo account',
      'Ctrl+Print ScreenPick what to capture · Then edit or share',
      'Ask',
      'Region',
      'Full screen',
      'Active window',
      'Ask',
    ]);
    expect(order.slice(12)).toEqual(['Share directly', 'Annotate', 'Change keys', 'Delete this shortcut']);
    const ring = await s.page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(ring).toContain('rgb(37, 99, 235) 0px 0px 0px 4px');

    // Space on a card header toggles it; Enter on a section button switches.
    await cardHead(s, 1).focus();
    await s.page.keyboard.press('Space');
    expect(await cardHead(s, 1).getAttribute('aria-expanded')).toBe('true');
    // Enter starts the recorder, and the recorded Space does not press the button again.
    await s.page.locator('[data-card="1"]').getByRole('button', { name: 'Change keys' }).focus();
    await s.page.keyboard.press('Enter');
    await s.page.locator('[data-card="1"]').getByRole('button', { name: 'Cancel' }).waitFor();
    await s.page.keyboard.press('Space');
    await s.page.locator('[data-card="1"]').getByText('Shortcut saved').waitFor();
    expect(await s.page.locator('[data-card="1"]').getByRole('button', { name: 'Change keys' }).count()).toBe(1);
    expect((await saved(s)).at(-1)).toEqual([TWO[0], { ...TWO[1], hotkey: 'Space' }]);

    await s.page.locator('.st-nav-item[data-category="general"]').focus();
    await s.page.keyboard.press('Enter');
    await s.page.locator('.st[data-category="general"]').waitFor();
    const startup = s.page.getByRole('switch', { name: 'Start with your computer' });
    await startup.focus();
    await s.page.keyboard.press('Space');
    await s.waitForCall('shell:autostart.enable');
  });
});
