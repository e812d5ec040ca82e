import { afterEach, describe, expect, it } from 'vitest';
import { dispatchEvent, installTransport } from '../../src/bridge';
import { t } from '../../src/i18n';
import { saveErrorText } from '../../src/settings/captureErrors';
import { displayHotkey, keyName, recordPress } from '../../src/settings/hotkeys';
import { lastChoiceSummary } from '../../src/settings/lastChoice';
import { pageLabel, PRODUCT } from '../../src/settings/product';
import { createSettings } from '../../src/settings/settingsController';
import { readSettingsRecord } from '../../src/settings/settingsRecord';
import { createUpdater } from '../../src/settings/updateController';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

afterEach(() => installTransport(null));

const press = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) =>
  recordPress({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('key names from the physical key', () => {
  it.each([
    ['KeyA', 'A'], ['KeyZ', 'Z'], ['Digit0', '0'], ['Digit9', '9'], ['F1', 'F1'], ['F12', 'F12'], ['F24', 'F24'],
    ['Numpad0', 'Num0'], ['Numpad9', 'Num9'], ['PrintScreen', 'PrintScreen'], ['Space', 'Space'], ['Enter', 'Enter'],
    ['NumpadEnter', 'Enter'], ['Tab', 'Tab'], ['Escape', 'Escape'], ['Backspace', 'Backspace'], ['Delete', 'Delete'],
    ['Insert', 'Insert'], ['Home', 'Home'], ['End', 'End'], ['PageUp', 'PageUp'], ['PageDown', 'PageDown'],
    ['ArrowUp', 'Up'], ['ArrowDown', 'Down'], ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'], ['CapsLock', 'CapsLock'],
    ['NumLock', 'NumLock'], ['ScrollLock', 'ScrollLock'], ['Comma', ','], ['Period', '.'], ['Slash', '/'],
    ['Backslash', '\\'], ['Semicolon', ';'], ['Quote', "'"], ['BracketLeft', '['], ['BracketRight', ']'],
    ['Minus', '-'], ['Equal', '='],
  ])('%s is %s', (code, name) => {
    expect(keyName(code)).toBe(name);
  });

  it.each(['ControlLeft', 'ShiftRight', 'AltLeft', 'MetaLeft', 'F25', 'F0', 'NumpadAdd', 'Backquote', 'IntlBackslash', 'KeyAA', 'keya', '', 'toString'])(
    '%j has no name',
    (code) => {
      expect(keyName(code)).toBeNull();
    },
  );
});

describe('a key press while recording', () => {
  it.each([
    [press('Escape'), { kind: 'cancel' }],
    [press('Escape', { ctrlKey: true }), { kind: 'combo', hotkey: 'Ctrl+Escape' }],
    [press('ControlLeft', { ctrlKey: true }), { kind: 'ignore' }],
    [press('KeyS', { shiftKey: true, ctrlKey: true }), { kind: 'combo', hotkey: 'Ctrl+Shift+S' }],
    [press('F9', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), { kind: 'combo', hotkey: 'Ctrl+Alt+Shift+Meta+F9' }],
    [press('Home'), { kind: 'combo', hotkey: 'Home' }],
  ])('%j gives %j', (recorded, expected) => {
    expect(recorded).toEqual(expected);
  });

  it.each([
    ['Ctrl+PrintScreen', 'Ctrl + Print Screen'],
    ['Alt+Shift+PageDown', 'Alt + Shift + Page Down'],
    ['Ctrl+Num5', 'Ctrl + Num5'],
    ['CmdOrCtrl+KeyA', 'Cmd Or Ctrl + Key A'],
    ['Ctrl+=', 'Ctrl + ='],
  ])('%s shows as %s', (hotkey, shown) => {
    expect(displayHotkey(hotkey)).toBe(shown);
  });
});

describe('texts of the capture section', () => {
  it('maps known save errors and cuts the others to 120 characters', () => {
    expect(saveErrorText(t, 'duplicate_hotkey')).toBe('This combination is already used by another shortcut.');
    expect(saveErrorText(t, 'hotkey_state_poisoned')).toBe('Could not save: hotkey_state_poisoned');
    const emoji = '😀'.repeat(130);
    expect(saveErrorText(t, emoji)).toBe('Could not save: ' + '😀'.repeat(120));
  });

  it.each([
    [{}, null],
    [{ mode: 'region' as const, after: 'save' as const }, 'Region · Save & share'],
    [{ mode: 'fullScreen' as const }, 'Full Screen'],
    [{ after: 'edit' as const }, 'Edit'],
  ])('the remembered choice %j reads %j', (choice, summary) => {
    expect(lastChoiceSummary(t, choice)).toBe(summary);
  });
});

describe('reading the settings record', () => {
  it('keeps the fields it does not use and falls back for broken ones', () => {
    const read = readSettingsRecord({
      hotkey: 'Ctrl+B',
      profiles: [{ hotkey: 'Ctrl+A', mode: 'fullScreen', after: 'share' }, { mode: 'region' }, 7],
      last_choice: { mode: 'full_screen', after: 'save' },
      relay_url: 'http://127.0.0.1:9',
    });
    expect(read).toMatchObject({
      hotkey: 'Ctrl+A',
      profiles: [{ hotkey: 'Ctrl+A', mode: 'ask', after: 'share' }],
      last_choice: { after: 'save' },
      relay_url: 'http://127.0.0.1:9',
      notify_link: true,
      language: 'auto',
      hosting: 'pixelnook',
    });
    expect(readSettingsRecord({ profiles: [] })!.profiles).toEqual([{ hotkey: 'Ctrl+PrintScreen', mode: 'ask', after: 'ask' }]);
    expect(readSettingsRecord('nonsense')).toBeNull();
    expect(readSettingsRecord(null)).toBeNull();
  });
});

describe('the settings window state', () => {
  const config = { hotkey: 'Ctrl+A', profiles: [{ hotkey: 'Ctrl+A', mode: 'ask', after: 'ask' }], last_choice: { mode: 'window' }, hosting: 'drive' };

  it('loads everything at once, and a failed e-mail leaves it empty', async () => {
    const first = held();
    const back = fakeBackEnd({
      get_config: first.answer,
      get_account_email: fail('offline'),
      get_pixelnook_email: ok('a@b.c'),
      is_drive_available: ok(false),
    });
    const settings = createSettings();
    expect(settings.store.getState().driveAvailable).toBe(true);
    const loading = settings.load();
    await Promise.resolve();
    expect(back.names()).toEqual(['get_config', 'get_account_email', 'get_pixelnook_email', 'is_drive_available']);
    first.settle(ok(config));
    await loading;
    expect(settings.store.getState()).toMatchObject({
      googleEmail: '',
      pixelnookEmail: 'a@b.c',
      driveAvailable: false,
      record: { hosting: 'drive' },
    });
  });

  it('takes a saved list only when the back end took it, and the first hotkey with it', async () => {
    const back = fakeBackEnd({ get_config: ok(config), save_profiles: fail('hotkey_unavailable') });
    const settings = createSettings();
    await settings.load();
    const list = [
      { hotkey: 'Ctrl+F9', mode: 'region' as const, after: 'ask' as const },
      { hotkey: 'Ctrl+A', mode: 'ask' as const, after: 'ask' as const },
    ];
    expect(await settings.saveProfiles(list)).toEqual({ ok: false, error: 'hotkey_unavailable' });
    expect(settings.store.getState().record).toMatchObject({ hotkey: 'Ctrl+A', profiles: config.profiles });
    back.answers.save_profiles = ok(null);
    expect(await settings.saveProfiles(list)).toEqual({ ok: true });
    expect(settings.store.getState().record).toMatchObject({ hotkey: 'Ctrl+F9', profiles: list });
    expect(back.argsOf('save_profiles')).toEqual([{ profiles: list }, { profiles: list }]);
  });

  it('follows "last-choice-changed" until unsubscribed, and resets even when the reset fails', async () => {
    fakeBackEnd({ get_config: ok(config), reset_last_choice: fail('read-only') });
    const settings = createSettings();
    await settings.load();
    const unlisten = settings.follow();
    dispatchEvent('last-choice-changed', { mode: 'region', after: 'save' });
    expect(settings.store.getState().record!.last_choice).toEqual({ mode: 'region', after: 'save' });
    await settings.resetLastChoice();
    expect(settings.store.getState().record!.last_choice).toEqual({});
    unlisten();
    dispatchEvent('last-choice-changed', { after: 'edit' });
    expect(settings.store.getState().record!.last_choice).toEqual({});
  });
});

describe('the update panel', () => {
  it('reads a check, shows only the latest of overlapping checks, and keeps the found update after a failed install', async () => {
    const a = held();
    const b = held();
    const answers = [a.answer, b.answer];
    const back = fakeBackEnd({ check_for_update: () => answers.shift()!(), install_update: fail('No update available') });
    const updater = createUpdater();
    const first = updater.check();
    const second = updater.check();
    b.settle(ok({ available: true, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: null }));
    await second;
    a.settle(ok({ available: false, currentVersion: '1.9.2', latestVersion: null, releaseNotes: null }));
    await first;
    expect(updater.store.getState()).toEqual({ phase: 'idle', error: null, found: { kind: 'available', version: '2.0.0', notes: null, downloadPage: null } });
    await updater.install();
    expect(updater.store.getState()).toMatchObject({ phase: 'idle', error: 'No update available', found: { kind: 'available' } });
    expect(back.names()).toEqual(['check_for_update', 'check_for_update', 'install_update']);
  });

  it.each([
    [{ available: true, currentVersion: '1.9.2', latestVersion: null, releaseNotes: 'x' }, { kind: 'current', version: '1.9.2' }],
    [{ available: false, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: null }, { kind: 'current', version: '1.9.2' }],
    [{ available: true, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: '' }, { kind: 'available', version: '2.0.0', notes: null, downloadPage: null }],
    [
      { available: true, currentVersion: '1.9.2', latestVersion: '2.0.0', releaseNotes: 'x', downloadPage: 'https://example.test/download' },
      { kind: 'available', version: '2.0.0', notes: 'x', downloadPage: 'https://example.test/download' },
    ],
  ])('%j is shown as %j', async (answer, found) => {
    fakeBackEnd({ check_for_update: ok(answer) });
    const updater = createUpdater();
    await updater.check();
    expect(updater.store.getState().found).toEqual(found);
  });
});

describe('product facts', () => {
  it('carries the version of the program and shows the author page without scheme and host', () => {
    expect(PRODUCT.version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(pageLabel(PRODUCT.authorPage)).toBe('pixelnook');
    expect(pageLabel('https://github.com/someone/project')).toBe('someone/project');
    expect(PRODUCT.licenceText.startsWith('MIT License')).toBe(true);
  });
});
