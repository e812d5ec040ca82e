import { createStore } from 'zustand';
import { errorText, invoke, listen } from '../bridge';
import { clampRetentionDays } from './retention';
import { readLastChoice, readSettingsRecord, type CaptureProfile, type Host, type SettingsRecord } from './settingsRecord';

export interface SettingsState {
  // The window's own copy of the settings record; null until get_config answers.
  record: SettingsRecord | null;
  googleEmail: string;
  pixelnookEmail: string;
  // False in a copy built without a Google client: Drive cannot be used.
  driveAvailable: boolean;
  // The Capture section's open card, or null when all are closed.
  openCard: number | null;
}

export type SaveOutcome = { ok: true } | { ok: false; error: string };

// The settings window's state and the commands behind its controls. Each
// control changes the copy first, then calls its command; the copy is never
// read back from the back end, except for the remembered choice, which comes
// with "last-choice-changed".
export function createSettings() {
  const store = createStore<SettingsState>(() => ({
    record: null,
    googleEmail: '',
    pixelnookEmail: '',
    driveAvailable: true,
    openCard: 0,
  }));
  const set = store.setState;
  const get = store.getState;

  function patch(change: Partial<SettingsRecord>): void {
    const record = get().record;
    if (record) set({ record: { ...record, ...change } });
  }

  const email = (value: unknown) => (typeof value === 'string' ? value : '');

  // Asks for everything at once; a failed get_config leaves the record null.
  function load(): Promise<void> {
    const config = invoke('get_config')
      .then((value) => {
        const record = readSettingsRecord(value);
        if (record) set({ record });
      })
      .catch(() => undefined);
    const google = invoke('get_account_email')
      .then((value) => set({ googleEmail: email(value) }))
      .catch(() => undefined);
    const pixelnook = invoke('get_pixelnook_email')
      .then((value) => set({ pixelnookEmail: email(value) }))
      .catch(() => undefined);
    const drive = invoke('is_drive_available')
      .then((value) => set({ driveAvailable: value !== false }))
      .catch(() => undefined);
    return Promise.all([config, google, pixelnook, drive]).then(() => undefined);
  }

  // Follows the remembered choice as the overlay changes it; answers the
  // unlisten function.
  function follow(): () => void {
    return listen('last-choice-changed', (payload) => patch({ last_choice: readLastChoice(payload) }));
  }

  // Saves the whole list of shortcuts. Only a list the back end took becomes
  // the copy's.
  async function saveProfiles(profiles: CaptureProfile[]): Promise<SaveOutcome> {
    try {
      await invoke('save_profiles', { profiles });
    } catch (error) {
      return { ok: false, error: errorText(error) };
    }
    patch({ profiles, hotkey: profiles[0]?.hotkey ?? get().record?.hotkey ?? '' });
    return { ok: true };
  }

  function setOpenCard(openCard: number | null): void {
    set({ openCard });
  }

  async function resetLastChoice(): Promise<void> {
    await invoke('reset_last_choice').catch(() => undefined);
    patch({ last_choice: {} });
  }

  async function setNotifyLink(enabled: boolean): Promise<void> {
    patch({ notify_link: enabled });
    await invoke('save_notify_link', { enabled }).catch(() => undefined);
  }

  // The page's texts follow when the back end answers with "language-changed".
  async function setLanguage(language: string): Promise<void> {
    patch({ language });
    await invoke('set_language', { language }).catch(() => undefined);
  }

  // Choosing the current host again asks the back end again too.
  async function setHosting(hosting: Host): Promise<void> {
    patch({ hosting });
    await invoke('set_hosting', { hosting }).catch(() => undefined);
  }

  // Stores the automatic deletion; both values go to the back end every time.
  async function saveRetention(change: { retentionDays?: number; autoDelete?: boolean }): Promise<void> {
    const record = get().record;
    if (!record) return;
    const retentionDays = clampRetentionDays(change.retentionDays ?? record.retention_days);
    const autoDelete = change.autoDelete ?? record.auto_delete;
    patch({ retention_days: retentionDays, auto_delete: autoDelete });
    await invoke('save_config', { retentionDays, autoDelete }).catch(() => undefined);
  }

  function setGoogleEmail(googleEmail: string): void {
    set({ googleEmail });
  }

  function setPixelnookEmail(pixelnookEmail: string): void {
    set({ pixelnookEmail });
  }

  return {
    store,
    load,
    follow,
    saveProfiles,
    setOpenCard,
    resetLastChoice,
    setNotifyLink,
    setLanguage,
    setHosting,
    saveRetention,
    setGoogleEmail,
    setPixelnookEmail,
  };
}

export type SettingsController = ReturnType<typeof createSettings>;
