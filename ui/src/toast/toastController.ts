import { createStore } from 'zustand';
import { invoke, shell } from '../bridge';
import { isToastState, TOAST_VIEWS, type ToastState } from './toastStates';

// The toast's state with its hide timer. Every change cancels the previous
// state's timer and starts the new state's, if it has one; hiding the window
// leaves the state as it is.
export interface ToastStore {
  state: ToastState;
  // The error text that came with the state "failed": a code or the raw text.
  error: string;
}

export function createToast() {
  const store = createStore<ToastStore>(() => ({ state: 'uploading', error: '' }));
  let timer: ReturnType<typeof setTimeout> | null = null;

  function change(next: ToastState, error = ''): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    store.setState({ state: next, error });
    const delay = TOAST_VIEWS[next].hideAfter;
    if (delay !== null) {
      timer = setTimeout(() => {
        timer = null;
        shell.hide().catch(() => undefined);
      }, delay);
    }
  }

  // A state sent by the back end: its name, or an object with the name and
  // the error that goes with it. Unknown names are ignored, so a newer back
  // end cannot leave the toast blank.
  function receive(payload: unknown): void {
    if (isToastState(payload)) {
      change(payload);
      return;
    }
    if (!payload || typeof payload !== 'object') return;
    const { state, error } = payload as { state?: unknown; error?: unknown };
    if (isToastState(state)) change(state, typeof error === 'string' ? error : '');
  }

  async function deleteLast(): Promise<void> {
    const current = store.getState().state;
    if (current !== 'copied' && current !== 'delete_failed') return;
    change('deleting');
    try {
      await invoke('delete_last_upload');
      change('deleted');
    } catch {
      // The reason is not shown: the toast only offers another try.
      change('delete_failed');
    }
  }

  function signUp(): void {
    shell.hide().catch(() => undefined);
    invoke('open_account_settings').catch(() => undefined);
  }

  function dispose(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  return { store, receive, deleteLast, signUp, dispose };
}

export type ToastController = ReturnType<typeof createToast>;
