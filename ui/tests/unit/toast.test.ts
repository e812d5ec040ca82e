import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../src/bridge';
import { createToast } from '../../src/toast/toastController';
import { TOAST_VIEWS } from '../../src/toast/toastStates';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  installTransport(null);
});

function setup(deleteAnswer = ok(null)) {
  const back = fakeBackEnd({ delete_last_upload: deleteAnswer });
  const toast = createToast();
  const hides = () => back.names().filter((n) => n === 'shell:window.hide').length;
  return { back, toast, hides, state: () => toast.store.getState().state };
}

describe('toast states', () => {
  it('starts uploading and takes only known states', () => {
    const { toast, state } = setup();
    expect(state()).toBe('uploading');
    toast.receive('copied');
    toast.receive('exploded');
    toast.receive(3);
    expect(state()).toBe('copied');
  });

  it('takes a state with its error, and drops the error with the next state', () => {
    const { toast } = setup();
    toast.receive({ state: 'failed', error: 'relay_unreachable' });
    expect(toast.store.getState()).toEqual({ state: 'failed', error: 'relay_unreachable' });
    toast.receive({ state: 'exploded', error: 'x' });
    toast.receive({ error: 'x' });
    toast.receive(null);
    expect(toast.store.getState()).toEqual({ state: 'failed', error: 'relay_unreachable' });
    toast.receive('uploading');
    expect(toast.store.getState()).toEqual({ state: 'uploading', error: '' });
  });

  it.each([
    ['copied', 15_000],
    ['limit_reached', 15_000],
    ['failed', 15_000],
  ])('%s hides after %i ms and keeps its state', async (name, delay) => {
    const { toast, hides, state } = setup();
    toast.receive(name);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(hides()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(hides()).toBe(1);
    expect(state()).toBe(name);
  });

  it('uploading stays up and cancels the previous timer', async () => {
    const { toast, hides } = setup();
    toast.receive('copied');
    await vi.advanceTimersByTimeAsync(10_000);
    toast.receive('uploading');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(hides()).toBe(0);
  });

  it('a repeated state starts its timer again', async () => {
    const { toast, hides } = setup();
    toast.receive('copied');
    await vi.advanceTimersByTimeAsync(10_000);
    toast.receive('copied');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(hides()).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(hides()).toBe(1);
  });

  it('has the looks and buttons of each state', () => {
    expect(Object.fromEntries(Object.entries(TOAST_VIEWS).map(([k, v]) => [k, [v.look, v.icon, v.button]]))).toEqual({
      uploading: ['neutral', 'spinner', 'none'],
      copied: ['success', 'check', 'delete'],
      deleting: ['success', 'check', 'deleting'],
      deleted: ['neutral', 'check', 'none'],
      delete_failed: ['failure', 'cross', 'delete'],
      limit_reached: ['failure', 'cross', 'sign_up'],
      failed: ['failure', 'cross', 'none'],
    });
  });
});

describe('Delete', () => {
  it('pressed at 14 s keeps the toast up while deleting, then hides 2.5 s after "deleted"', async () => {
    const answer = held();
    const { toast, hides, state, back } = setup();
    back.answers.delete_last_upload = answer.answer;
    toast.receive('copied');
    await vi.advanceTimersByTimeAsync(14_000);
    void toast.deleteLast();
    expect(state()).toBe('deleting');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(hides()).toBe(0);
    answer.settle(ok(null));
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toBe('deleted');
    await vi.advanceTimersByTimeAsync(2_499);
    expect(hides()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(hides()).toBe(1);
    expect(back.argsOf('delete_last_upload')).toEqual([{}]);
  });

  it('a failure offers Delete again, and a second try can succeed', async () => {
    const { toast, state, back } = setup(fail('nothing to delete'));
    toast.receive('copied');
    await toast.deleteLast();
    expect(state()).toBe('delete_failed');
    back.answers.delete_last_upload = ok(null);
    await toast.deleteLast();
    expect(state()).toBe('deleted');
  });

  it('is not offered outside "copied" and "delete_failed"', async () => {
    const { toast, back } = setup();
    for (const s of ['uploading', 'limit_reached']) {
      toast.receive(s);
      await toast.deleteLast();
    }
    expect(back.names()).not.toContain('delete_last_upload');
  });

  it('a state that arrives while deleting is replaced by the answer', async () => {
    const answer = held();
    const { toast, state, back } = setup();
    back.answers.delete_last_upload = answer.answer;
    toast.receive('copied');
    void toast.deleteLast();
    toast.receive('copied');
    answer.settle(fail('network'));
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toBe('delete_failed');
  });
});

describe('Sign up', () => {
  it('hides the toast first, then asks for the account settings', () => {
    const { toast, back, state } = setup();
    toast.receive('limit_reached');
    toast.signUp();
    expect(back.names()).toEqual(['shell:window.hide', 'open_account_settings']);
    expect(state()).toBe('limit_reached');
  });
});
