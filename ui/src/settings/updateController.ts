import { createStore } from 'zustand';
import { errorText, invoke } from '../bridge';

export type UpdatePhase = 'idle' | 'checking' | 'installing';

export interface UpdateState {
  phase: UpdatePhase;
  // What the last check found: a newer version, or the running one.
  // A copy from the system's packages is updated by the package manager:
  // `downloadPage` is then the address offered instead of installing.
  found:
    | { kind: 'available'; version: string; notes: string | null; downloadPage: string | null }
    | { kind: 'current'; version: string }
    | null;
  error: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

// The update panel: a check shows what it found, an installation hands over
// to the installer, and a failure of either shows its text.
export function createUpdater() {
  const store = createStore<UpdateState>(() => ({ phase: 'idle', found: null, error: null }));
  const set = store.setState;
  const get = store.getState;
  let attempt = 0;

  async function check(): Promise<void> {
    if (get().phase === 'installing') return;
    const mine = ++attempt;
    set({ phase: 'checking', error: null });
    try {
      const answer = (await invoke<Record<string, unknown> | null>('check_for_update')) ?? {};
      if (mine !== attempt) return;
      const latest = text(answer.latestVersion);
      const found: UpdateState['found'] =
        answer.available === true && latest
          ? {
              kind: 'available',
              version: latest,
              notes: text(answer.releaseNotes),
              downloadPage: text(answer.downloadPage),
            }
          : { kind: 'current', version: text(answer.currentVersion) ?? '' };
      set({ phase: 'idle', found });
    } catch (error) {
      if (mine !== attempt) return;
      set({ phase: 'idle', found: null, error: errorText(error) });
    }
  }

  async function install(): Promise<void> {
    if (get().phase !== 'idle') return;
    ++attempt;
    set({ phase: 'installing', error: null });
    try {
      await invoke('install_update');
      set({ phase: 'idle' });
    } catch (error) {
      set({ phase: 'idle', error: errorText(error) });
    }
  }

  return { store, check, install };
}

export type Updater = ReturnType<typeof createUpdater>;
