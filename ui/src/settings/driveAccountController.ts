import { createStore } from 'zustand';
import { errorText, invoke } from '../bridge';
import type { SettingsController } from './settingsController';

// How long "Signed in: {email}" stays after a connection.
export const SIGNED_IN_MS = 4000;

export interface DriveAccountState {
  // authenticate (and, for a switch, disconnect first) is running.
  busy: boolean;
  // The outcome of the last connection: the address it signed in, or the
  // error, which stays until the next attempt.
  outcome: { kind: 'signed_in'; email: string } | { kind: 'error'; error: string } | null;
}

// The Google account row of the Drive settings: connect, switch, sign out.
export function createDriveAccount(settings: SettingsController) {
  const store = createStore<DriveAccountState>(() => ({ busy: false, outcome: null }));
  const set = store.setState;
  const get = store.getState;
  let shownTimer: ReturnType<typeof setTimeout> | undefined;

  // Connects a Google account; a switch signs the current one out first.
  async function connect(switching = false): Promise<void> {
    if (get().busy) return;
    clearTimeout(shownTimer);
    set({ busy: true, outcome: null });
    const disconnected = switching && (await invoke('disconnect').then(() => true, () => false));
    try {
      const answer = await invoke('authenticate');
      const email = typeof answer === 'string' ? answer : '';
      settings.setGoogleEmail(email);
      set({ busy: false, outcome: { kind: 'signed_in', email } });
      shownTimer = setTimeout(() => {
        if (get().outcome?.kind === 'signed_in') set({ outcome: null });
      }, SIGNED_IN_MS);
    } catch (error) {
      // After a switch the old account is gone even when no new one came.
      if (disconnected) settings.setGoogleEmail('');
      set({ busy: false, outcome: { kind: 'error', error: errorText(error) } });
    }
  }

  // A failed sign-out is not shown: the address stays on screen.
  async function signOut(): Promise<void> {
    try {
      await invoke('disconnect');
    } catch {
      return;
    }
    settings.setGoogleEmail('');
  }

  function dispose(): void {
    clearTimeout(shownTimer);
  }

  return { store, connect, signOut, dispose };
}

export type DriveAccount = ReturnType<typeof createDriveAccount>;
