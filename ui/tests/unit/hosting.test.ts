import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../src/bridge';
import { t } from '../../src/i18n';
import { codeDigits, createAccount, readAccountStatus } from '../../src/settings/accountController';
import { accountErrorText } from '../../src/settings/accountErrors';
import { accountPage, driveFolderPage, hostingBaseUrl } from '../../src/settings/product';
import { clampRetentionDays } from '../../src/settings/retention';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

afterEach(() => {
  installTransport(null);
  vi.useRealTimers();
});

describe('the retention field', () => {
  it.each([
    ['0', 1], ['', 1], ['  ', 1], ['abc', 1], ['99999', 3650], ['2.9', 2], ['-4', 1], ['3650', 3650], ['1e3', 1000], ['7', 7],
  ] as const)('%j saves %d', (typed, days) => {
    expect(clampRetentionDays(typed)).toBe(days);
  });
});

describe('addresses the settings open', () => {
  it('opens the Drive folder only by a Drive identifier', () => {
    expect(driveFolderPage('1AbC_d-9')).toBe('https://drive.google.com/drive/folders/1AbC_d-9');
    for (const odd of [undefined, '', '../../evil', 'a/b', 'x'.repeat(129)]) expect(driveFolderPage(odd)).toBe('https://drive.google.com/');
  });

  it('follows the configured hosting service as the back end does', () => {
    const builtIn = hostingBaseUrl(undefined);
    expect(builtIn).toMatch(/^https:\/\/[^/]+$/);
    expect(hostingBaseUrl('https://relay.example///')).toBe('https://relay.example');
    expect(hostingBaseUrl('http://127.0.0.1:8787/')).toBe('http://127.0.0.1:8787');
    expect(hostingBaseUrl('http://localhost')).toBe('http://localhost');
    for (const refused of ['http://relay.example', 'http://localhost.evil.example', 'http://127.0.0.1@evil.example', 'ftp://x', 42]) {
      expect(hostingBaseUrl(refused)).toBe(builtIn);
    }
    expect(accountPage('http://127.0.0.1:8787')).toBe('http://127.0.0.1:8787/account/');
  });
});

describe('the account panel', () => {
  it('reads only complete account summaries', () => {
    const account = { email: 'a@b', plan: 'free', captures_today: 0, daily_captures: 20, slots_used: 1, slots: 6 };
    expect(readAccountStatus(account)).toEqual(account);
    expect(readAccountStatus({ ...account, slots: -1 })).toBeNull();
    expect(readAccountStatus({ ...account, plan: undefined })).toBeNull();
    expect(readAccountStatus('a@b')).toBeNull();
  });

  it('keeps the digits of a code, at most six', () => {
    expect(codeDigits('a1b2c3d4e5f6g7')).toBe('123456');
    expect(codeDigits('Code: 12 34')).toBe('1234');
  });

  it('maps known codes and cuts the rest to 120 characters', () => {
    expect(accountErrorText('relay_daily_limit', t)).toBe('Too many codes today. Try again tomorrow.');
    expect(accountErrorText('relay_session_required', t)).toBe("Your account can't be loaded right now.");
    expect(accountErrorText('toString', t)).toBe('toString');
    expect(accountErrorText('y'.repeat(121), t)).toBe('y'.repeat(120));
  });

  it('goes from signed out to the code, counts 30 seconds, and signs in when six digits are in', async () => {
    vi.useFakeTimers();
    const emails: string[] = [];
    const account = { email: 'ada@example.com', plan: 'free', captures_today: 1, daily_captures: 20, slots_used: 1, slots: 6 };
    const back = fakeBackEnd({ get_account: ok(null), verify_login_code: fail('relay_invalid_code') });
    const panel = createAccount((email) => emails.push(email));
    await panel.show();
    expect(panel.store.getState().panel).toBe('signed_out');
    panel.editEmail('  ada@example.com ');
    await panel.sendCode();
    expect(back.argsOf('request_login_code')).toEqual([{ email: 'ada@example.com' }]);
    expect(panel.store.getState()).toMatchObject({ panel: 'code', codeEmail: 'ada@example.com', resendLeft: 30 });

    panel.editCode('12345x6');
    await vi.waitFor(() => expect(panel.store.getState().error).toBe('relay_invalid_code'));
    expect(panel.store.getState()).toMatchObject({ codeField: '', verifying: false });
    await panel.resend();
    expect(back.argsOf('request_login_code')).toHaveLength(1);
    vi.advanceTimersByTime(30_000);
    expect(panel.store.getState().resendLeft).toBe(0);
    await panel.resend();
    expect(back.argsOf('request_login_code')).toHaveLength(2);

    back.answers.verify_login_code = ok();
    back.answers.get_account = ok(account);
    panel.editCode('654321');
    await vi.waitFor(() => expect(panel.store.getState().panel).toBe('signed_in'));
    expect(back.argsOf('verify_login_code').at(-1)).toEqual({ email: 'ada@example.com', code: '654321' });
    expect(emails).toEqual(['', 'ada@example.com']);
    panel.dispose();
  });

  it('ignores a refresh answered after a newer one, and a failed refresh leaves the e-mail', async () => {
    const slow = held();
    const emails: string[] = [];
    const replies = [() => slow.answer(), () => Promise.resolve(ok(null)), () => Promise.resolve(fail('relay_unreachable'))];
    fakeBackEnd({ get_account: () => replies.shift()!() });
    const panel = createAccount((email) => emails.push(email));
    const first = panel.show();
    await panel.refresh();
    slow.settle(ok({ email: 'old@example.com', plan: 'free', captures_today: 0, daily_captures: 20, slots_used: 0, slots: 6 }));
    await first;
    expect(panel.store.getState().panel).toBe('signed_out');
    await panel.refresh();
    expect(panel.store.getState().panel).toBe('unavailable');
    expect(emails).toEqual(['']);
  });
});
