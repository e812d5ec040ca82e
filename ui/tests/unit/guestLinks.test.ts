import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../src/bridge';
import { createAccount } from '../../src/settings/accountController';
import { createGuestOffer, readMoveResult } from '../../src/settings/guestLinks';
import { createHistory } from '../../src/settings/historyController';
import { readHistoryList, type HistoryEntry } from '../../src/settings/historyList';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

afterEach(() => installTransport(null));

function link(id: string): HistoryEntry {
  return { id, url: `https://hosting.example/${id}.png`, thumbnail: null, created_at: '2025-03-07T12:00:00Z', expires_at: null, kept: false };
}

const ACCOUNT = { email: 'ada@example.com', plan: 'free', captures_today: 0, daily_captures: 20, slots_used: 0, slots: 6 };

describe('the links from before the sign-in', () => {
  it('are read apart from the account’s and left out when there are none', () => {
    const answer = readHistoryList({ entries: [link('a1')], max_kept: 3, guest_entries: [link('g1'), { id: 7 }, link('g2')] });
    expect(answer).toEqual({ entries: [link('a1')], max_kept: 3, guest_entries: [link('g1'), link('g2')] });
    for (const none of [[], undefined, 'g1', [null]]) {
      expect(readHistoryList({ entries: [], max_kept: 0, guest_entries: none })).toEqual({ entries: [], max_kept: 0 });
    }
  });

  it.each([
    [{ moved: 2, left: 1 }, { moved: 2, left: 1 }],
    [{ moved: 0, left: 0, extra: true }, { moved: 0, left: 0 }],
    [{ moved: -1, left: 0 }, null],
    [{ moved: 1.5, left: 0 }, null],
    [{ moved: 1 }, null],
    [null, null],
    ['2', null],
  ])('a move answered %j reads %j', (answer, read) => {
    expect(readMoveResult(answer)).toEqual(read);
  });
});

describe('the offer after a sign-in', () => {
  it('is made only when the guest has links, and only the latest check counts', async () => {
    const first = held();
    const answers = [first.answer, () => ok({ entries: [], max_kept: 3, guest_entries: [link('g1'), link('g2')] })];
    fakeBackEnd({ get_history: () => answers.shift()!() });
    const offer = createGuestOffer();
    const older = offer.check();
    await offer.check();
    expect(offer.store.getState().count).toBe(2);
    first.settle(ok({ entries: [], max_kept: 3 }));
    await older;
    expect(offer.store.getState().count).toBe(2);

    const back = fakeBackEnd({ get_history: ok({ entries: [link('a1')], max_kept: 3 }) });
    await offer.check();
    expect(offer.store.getState().count).toBe(0);
    back.answers.get_history = fail('relay_unreachable');
    await offer.check();
    expect(offer.store.getState()).toMatchObject({ count: 0, error: null });
  });

  it('moves the links once when accepted, keeps the question open after a failure, and ends it when declined', async () => {
    const back = fakeBackEnd({
      get_history: ok({ entries: [], max_kept: 3, guest_entries: [link('g1')] }),
      adopt_guest_captures: fail('relay_unreachable'),
    });
    const offer = createGuestOffer();
    await offer.check();
    expect(await offer.accept()).toBe(false);
    expect(offer.store.getState()).toMatchObject({ count: 1, moving: false, error: 'relay_unreachable', result: null });

    back.answers.adopt_guest_captures = ok({ moved: 1, left: 0 });
    expect(await offer.accept()).toBe(true);
    expect(offer.store.getState()).toMatchObject({ count: 0, error: null, result: { moved: 1, left: 0 } });
    expect(await offer.accept()).toBe(false);
    expect(back.names().filter((n) => n === 'adopt_guest_captures')).toHaveLength(2);
    offer.forgetResult();
    expect(offer.store.getState().result).toBeNull();

    await offer.check();
    offer.decline();
    expect(offer.store.getState().count).toBe(0);
    await offer.check();
    offer.clear();
    expect(offer.store.getState()).toMatchObject({ count: 0, moving: false, result: null, error: null });
  });

  it('is asked after a code or Google sign-in, and ends with sign-out, not with a refused code', async () => {
    const events: string[] = [];
    const back = fakeBackEnd({
      request_login_code: ok(),
      verify_login_code: fail('relay_invalid_code'),
      get_account: ok(null),
    });
    const account = createAccount(() => undefined, { signedIn: () => events.push('in'), left: () => events.push('left') });
    await account.show();
    account.editEmail('ada@example.com');
    await account.sendCode();
    // Six digits start the check by themselves.
    account.editCode('123456');
    await vi.waitFor(() => expect(account.store.getState().error).toBe('relay_invalid_code'));
    expect(events).toEqual([]);

    back.answers.verify_login_code = ok();
    back.answers.get_account = ok(ACCOUNT);
    account.editCode('654321');
    await vi.waitFor(() => expect(events).toEqual(['in']));
    expect(account.store.getState().panel).toBe('signed_in');
    await account.signInWithGoogle();
    expect(events).toEqual(['in', 'in']);
    back.answers.sign_out = ok();
    back.answers.get_account = ok(null);
    await account.signOut();
    expect(events).toEqual(['in', 'in', 'left']);
    account.dispose();
  });
});

describe('the history with links from before the sign-in', () => {
  it('deletes them with the guest token and the account’s links with the session', async () => {
    const back = fakeBackEnd({
      get_history: ok({ entries: [link('a1')], max_kept: 3, guest_entries: [link('g1'), link('g2')] }),
    });
    const history = createHistory();
    await history.load();
    for (const id of ['g1', 'g1', 'a1', 'a1', 'g2', 'g2']) await history.pressDelete(link(id));
    expect(back.names()).toEqual(['get_history', 'delete_guest_capture', 'delete_capture', 'delete_guest_capture']);
    expect(back.argsOf('delete_guest_capture')).toEqual([{ id: 'g1' }, { id: 'g2' }]);
    expect(history.store.getState().list).toEqual({ entries: [], max_kept: 3 });
    history.dispose();
  });

  it('moves them into the account and shows the list as it is then', async () => {
    const back = fakeBackEnd({
      get_history: ok({ entries: [], max_kept: 3, guest_entries: [link('g1'), link('g2')] }),
      adopt_guest_captures: fail('relay_unreachable'),
    });
    const history = createHistory();
    await history.load();
    expect(await history.moveGuest()).toBe(false);
    expect(history.store.getState()).toMatchObject({ actionError: 'relay_unreachable', moving: false, moved: null });
    expect(history.store.getState().list!.guest_entries).toHaveLength(2);

    back.answers.adopt_guest_captures = ok({ moved: 1, left: 1 });
    back.answers.get_history = ok({ entries: [link('g2')], max_kept: 3, guest_entries: [link('g1')] });
    expect(await history.moveGuest()).toBe(true);
    expect(back.names()).toEqual(['get_history', 'adopt_guest_captures', 'adopt_guest_captures', 'get_history']);
    expect(history.store.getState()).toMatchObject({ actionError: null, moving: false, moved: { moved: 1, left: 1 } });
    expect(history.store.getState().list).toEqual({ entries: [link('g2')], max_kept: 3, guest_entries: [link('g1')] });
    history.dispose();
  });
});
