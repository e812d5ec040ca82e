import { createStore } from 'zustand';
import { errorText, invoke, shell } from '../bridge';

export type WizardStep = 'welcome' | 'connect' | 'success';
export type Host = 'pixelnook' | 'drive';

export interface WizardState {
  step: WizardStep;
  // authenticate is running.
  busy: boolean;
  // The last connection error, shown under the button.
  error: string | null;
  email: string;
  // set_hosting is running.
  finishing: boolean;
  // Why the last finish did not go through.
  finishError: string | null;
  // False in a copy built without a Google client: Drive is not offered.
  driveAvailable: boolean;
}

// The first-run wizard: choose a host, connect Google Drive if that is the
// choice, store the host, turn on start-with-the-computer and hand over.
export function createWizard(onDone: () => void) {
  const store = createStore<WizardState>(() => ({
    step: 'welcome',
    busy: false,
    error: null,
    email: '',
    finishing: false,
    finishError: null,
    driveAvailable: true,
  }));
  const set = store.setState;
  const get = store.getState;

  // Asks whether this copy can use Google Drive at all.
  async function checkDrive(): Promise<void> {
    try {
      set({ driveAvailable: (await invoke('is_drive_available')) !== false });
    } catch {
      // Offered as before; a sign-in then says what is wrong.
    }
  }

  function chooseDrive(): void {
    const { step, finishing, driveAvailable } = get();
    if (step === 'welcome' && !finishing && driveAvailable) set({ step: 'connect', finishError: null });
  }

  async function connect(): Promise<void> {
    if (get().busy || get().step !== 'connect') return;
    set({ busy: true, error: null });
    try {
      const email = await invoke<unknown>('authenticate');
      set({ busy: false, step: 'success', email: typeof email === 'string' ? email : '' });
    } catch (error) {
      set({ busy: false, error: errorText(error) });
    }
  }

  // Stores the host; only when that worked does the wizard go on. Start with
  // the computer is wanted but not worth stopping for.
  async function finish(host: Host): Promise<void> {
    if (get().finishing) return;
    set({ finishing: true, finishError: null });
    try {
      await invoke('set_hosting', { hosting: host });
    } catch (error) {
      set({ finishing: false, finishError: errorText(error) });
      return;
    }
    await shell.autostartEnable().catch(() => undefined);
    set({ finishing: false });
    onDone();
  }

  return { store, checkDrive, chooseDrive, connect, finish };
}

export type WizardController = ReturnType<typeof createWizard>;
