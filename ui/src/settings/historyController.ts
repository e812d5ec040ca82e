import { createStore } from 'zustand';
import { errorText, invoke, listen, shell } from '../bridge';
import { moveGuestLinks, type MoveResult } from './guestLinks';
import { readHistoryList, type HistoryEntry, type HistoryList } from './historyList';

// How long a row reads "Copied" after its link was copied.
export const COPIED_MS = 2000;

export interface HistoryState {
  // The last answer of get_history; null while the first one is awaited.
  list: HistoryList | null;
  // The moment the shown list was loaded; relative ends count from it.
  loadedAt: number;
  loadError: string | null;
  actionError: string | null;
  // The row whose Keep or Delete is running.
  busyId: string | null;
  // The row that reads "Copied".
  copiedId: string | null;
  // The row whose Delete waits for the second press.
  armedId: string | null;
  // The link in the large view.
  viewing: HistoryEntry | null;
  // The links from before the sign-in are being moved into the account.
  moving: boolean;
  // What the last move did.
  moved: MoveResult | null;
}

function withoutEntry(list: HistoryList, id: string): HistoryList {
  const entries = list.entries.filter((e) => e.id !== id);
  const guest = list.guest_entries?.filter((e) => e.id !== id) ?? [];
  return guest.length > 0 ? { ...list, entries, guest_entries: guest } : { entries, max_kept: list.max_kept };
}

// The History section: the list is loaded each time the section is shown, and
// again whenever a capture is shared or taken back from the toast while it
// shows; otherwise it changes only by the user's own actions here.
export function createHistory(now: () => number = Date.now) {
  const store = createStore<HistoryState>(() => ({
    list: null,
    loadedAt: 0,
    loadError: null,
    actionError: null,
    busyId: null,
    copiedId: null,
    armedId: null,
    viewing: null,
    moving: false,
    moved: null,
  }));
  const set = store.setState;
  const get = store.getState;
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  let loads = 0;

  // Only the latest load changes the list, so a slow answer cannot bring back
  // a list older than one that came after it.
  async function load(): Promise<boolean> {
    const mine = ++loads;
    set({ loadError: null });
    try {
      const list = readHistoryList(await invoke('get_history'));
      if (mine !== loads) return false;
      if (!list) throw 'malformed history answer';
      set({ list, loadedAt: now() });
      return true;
    } catch (error) {
      if (mine === loads) set({ loadError: errorText(error) });
      return false;
    }
  }

  async function copy(entry: HistoryEntry): Promise<void> {
    set({ actionError: null });
    try {
      await shell.writeClipboard(entry.url);
    } catch (error) {
      set({ actionError: errorText(error) });
      return;
    }
    clearTimeout(copiedTimer);
    set({ copiedId: entry.id });
    copiedTimer = setTimeout(() => set({ copiedId: null }), COPIED_MS);
  }

  // Keeps or releases a link; the list is loaded again only when the host
  // took the change.
  async function toggleKept(entry: HistoryEntry): Promise<void> {
    if (get().busyId === entry.id) return;
    set({ busyId: entry.id, actionError: null });
    try {
      await invoke('set_capture_kept', { id: entry.id, kept: !entry.kept });
      await load();
    } catch (error) {
      set({ actionError: errorText(error) });
    } finally {
      if (get().busyId === entry.id) set({ busyId: null });
    }
  }

  // Delete takes two presses: the first arms the row (and disarms any other),
  // the second deletes it.
  async function pressDelete(entry: HistoryEntry): Promise<void> {
    const { busyId, armedId } = get();
    if (busyId === entry.id) return;
    if (armedId !== entry.id) {
      set({ armedId: entry.id });
      return;
    }
    set({ busyId: entry.id, armedId: null, actionError: null });
    // A link from before the sign-in is the guest's to delete.
    const guest = get().list?.guest_entries?.some((e) => e.id === entry.id) ?? false;
    try {
      await invoke(guest ? 'delete_guest_capture' : 'delete_capture', { id: entry.id });
      const list = get().list;
      if (list) set({ list: withoutEntry(list, entry.id) });
      if (get().viewing?.id === entry.id) set({ viewing: null });
    } catch (error) {
      set({ actionError: errorText(error) });
    } finally {
      if (get().busyId === entry.id) set({ busyId: null });
    }
  }

  // Moves the links from before the sign-in into the account, then shows the
  // list as the host has it now.
  async function moveGuest(): Promise<boolean> {
    if (get().moving) return false;
    set({ moving: true, moved: null, actionError: null });
    try {
      const moved = await moveGuestLinks();
      set({ moved });
      await load();
      return true;
    } catch (error) {
      set({ actionError: errorText(error) });
      return false;
    } finally {
      set({ moving: false });
    }
  }

  function disarm(id?: string): void {
    if (id === undefined || get().armedId === id) set({ armedId: null });
  }

  function view(entry: HistoryEntry | null): void {
    set({ viewing: entry });
  }

  // Loads the list again on each "history-changed" from the back end;
  // answers the unlisten function.
  function follow(): () => void {
    return listen('history-changed', () => void load());
  }

  function dispose(): void {
    clearTimeout(copiedTimer);
    loads++;
  }

  return { store, load, follow, copy, toggleKept, pressDelete, moveGuest, disarm, view, dispose };
}

export type HistoryController = ReturnType<typeof createHistory>;
