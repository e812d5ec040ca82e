import { createStore } from 'zustand';
import { errorText, invoke } from '../bridge';

export const CODE_LENGTH = 6;
// Seconds before a code can be sent again.
export const RESEND_WAIT_S = 30;

// The hosting-service account as get_account answers it.
export interface AccountStatus {
  email: string;
  plan: string;
  captures_today: number;
  daily_captures: number;
  slots_used: number;
  slots: number;
}

export type AccountPanel = 'loading' | 'unavailable' | 'signed_out' | 'code' | 'signed_in';

export interface AccountState {
  panel: AccountPanel;
  account: AccountStatus | null;
  // The address the code was sent to, while the panel asks for the code.
  codeEmail: string;
  // The last error of the panel, as the back end gave it.
  error: string | null;
  // A Google sign-in is waiting for the browser.
  googleWaiting: boolean;
  emailField: string;
  sending: boolean;
  codeField: string;
  verifying: boolean;
  // Seconds left before "Send again" is offered.
  resendLeft: number;
  // Sign out or Delete is running: every button of the panel is disabled.
  working: boolean;
  confirmingDelete: boolean;
}

// A whole number of zero or more, as counts come from the back end.
export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

export function readAccountStatus(value: unknown): AccountStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.email !== 'string' || typeof v.plan !== 'string') return null;
  const counts = [v.captures_today, v.daily_captures, v.slots_used, v.slots];
  if (!counts.every(isCount)) return null;
  return {
    email: v.email,
    plan: v.plan,
    captures_today: v.captures_today as number,
    daily_captures: v.daily_captures as number,
    slots_used: v.slots_used as number,
    slots: v.slots as number,
  };
}

// Only the digits of what was typed or pasted, at most six.
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

// What else wants to know when the user signs in, or out or away.
export interface AccountHooks {
  signedIn?: () => void;
  left?: () => void;
}

// The hosting-service account panel: loading, unavailable, signed out, asking
// for the e-mailed code, or signed in. `onEmail` hears the account address
// (empty when signed out) after every refresh that knows it.
export function createAccount(onEmail: (email: string) => void, hooks: AccountHooks = {}) {
  const store = createStore<AccountState>(() => ({
    panel: 'loading',
    account: null,
    codeEmail: '',
    error: null,
    googleWaiting: false,
    emailField: '',
    sending: false,
    codeField: '',
    verifying: false,
    resendLeft: 0,
    working: false,
    confirmingDelete: false,
  }));
  const set = store.setState;
  const get = store.getState;
  let refreshes = 0;
  let googleAttempts = 0;
  let countdown: ReturnType<typeof setInterval> | undefined;

  function stopCount(): void {
    clearInterval(countdown);
    countdown = undefined;
  }

  function startCount(): void {
    stopCount();
    set({ resendLeft: RESEND_WAIT_S });
    countdown = setInterval(() => {
      const left = get().resendLeft - 1;
      set({ resendLeft: Math.max(0, left) });
      if (left <= 0) stopCount();
    }, 1000);
  }

  // Asks the back end who is signed in. Only the latest refresh decides.
  async function refresh(): Promise<void> {
    const mine = ++refreshes;
    let answer: unknown;
    try {
      answer = await invoke('get_account');
    } catch {
      if (mine === refreshes) set({ panel: 'unavailable', error: null });
      return;
    }
    if (mine !== refreshes) return;
    const account = answer === null ? null : readAccountStatus(answer);
    if (answer !== null && account === null) {
      set({ panel: 'unavailable', error: null });
      return;
    }
    stopCount();
    if (account) {
      set({ panel: 'signed_in', account, error: null, confirmingDelete: false, googleWaiting: false });
    } else {
      set({ panel: 'signed_out', account: null, error: null, confirmingDelete: false });
    }
    onEmail(account?.email ?? '');
  }

  // Tells who wants to know, once the panel shows the new account.
  function signedIn(): void {
    if (get().panel === 'signed_in') hooks.signedIn?.();
  }

  // The panel is shown: it starts empty and asks.
  function show(): Promise<void> {
    set({ panel: 'loading', error: null });
    return refresh();
  }

  // Each press starts a new attempt; the answer of an older one is ignored.
  async function signInWithGoogle(): Promise<void> {
    const mine = ++googleAttempts;
    set({ googleWaiting: true, error: null });
    try {
      await invoke('sign_in_with_google');
    } catch (error) {
      if (mine === googleAttempts) set({ googleWaiting: false, error: errorText(error) });
      return;
    }
    if (mine !== googleAttempts) return;
    set({ googleWaiting: false });
    await refresh();
    signedIn();
  }

  function editEmail(text: string): void {
    set({ emailField: text, error: null });
  }

  async function sendCode(): Promise<void> {
    if (get().sending) return;
    const email = get().emailField.trim();
    if (!email.includes('@')) {
      set({ error: 'relay_invalid_email' });
      return;
    }
    set({ sending: true, error: null });
    try {
      await invoke('request_login_code', { email });
    } catch (error) {
      set({ sending: false, error: errorText(error) });
      return;
    }
    set({ sending: false, panel: 'code', codeEmail: email, codeField: '', verifying: false });
    startCount();
  }

  // Keeps the digits and checks the code as soon as it is complete.
  function editCode(text: string): void {
    const codeField = codeDigits(text);
    set({ codeField, error: null });
    if (codeField.length === CODE_LENGTH && !get().verifying) void verify();
  }

  async function verify(): Promise<boolean> {
    const { codeField: code, codeEmail: email, verifying, panel } = get();
    if (verifying || panel !== 'code' || code.length !== CODE_LENGTH) return false;
    set({ verifying: true, error: null });
    try {
      await invoke('verify_login_code', { email, code });
    } catch (error) {
      set({ verifying: false, codeField: '', error: errorText(error) });
      return false;
    }
    await refresh();
    set({ verifying: false, codeField: '' });
    signedIn();
    return true;
  }

  async function resend(): Promise<void> {
    const { resendLeft, verifying, codeEmail: email } = get();
    if (resendLeft > 0 || verifying) return;
    set({ error: null });
    startCount();
    try {
      await invoke('request_login_code', { email });
    } catch (error) {
      set({ error: errorText(error) });
    }
  }

  function changeAddress(): void {
    if (get().verifying) return;
    stopCount();
    set({ panel: 'signed_out', codeField: '', error: null, resendLeft: 0 });
  }

  // Sign out and Delete account: the panel's buttons wait for the answer.
  async function leave(command: 'sign_out' | 'delete_account'): Promise<void> {
    if (get().working) return;
    set({ working: true, error: null });
    try {
      await invoke(command);
    } catch (error) {
      set({ working: false, error: errorText(error) });
      return;
    }
    hooks.left?.();
    await refresh();
    set({ working: false, confirmingDelete: false });
  }

  function confirmDelete(confirming: boolean): void {
    set({ confirmingDelete: confirming });
  }

  function dispose(): void {
    stopCount();
    refreshes++;
    googleAttempts++;
  }

  return {
    store,
    show,
    refresh,
    signInWithGoogle,
    editEmail,
    sendCode,
    editCode,
    verify,
    resend,
    changeAddress,
    signOut: () => leave('sign_out'),
    deleteAccount: () => leave('delete_account'),
    confirmDelete,
    dispose,
  };
}

export type AccountController = ReturnType<typeof createAccount>;
