import { createStore } from 'zustand';
import { errorText, invoke } from '../bridge';
import { isCount } from './accountController';
import { readHistoryList } from './historyList';

// The links a guest made before signing in to the hosting service: after a
// sign-in the user is asked once whether the account should take them; the
// History section lists the rest apart, with the same move at hand.

// The answer of adopt_guest_captures: links that became the account's, and
// those that stay the guest's for want of free slots.
export interface MoveResult {
  moved: number;
  left: number;
}

export function readMoveResult(value: unknown): MoveResult | null {
  if (!value || typeof value !== 'object') return null;
  const { moved, left } = value as Record<string, unknown>;
  return isCount(moved) && isCount(left) ? { moved, left } : null;
}

// Asks the back end to move the guest's links into the account; rejects with
// the error text.
export async function moveGuestLinks(): Promise<MoveResult> {
  const result = readMoveResult(await invoke('adopt_guest_captures'));
  if (!result) throw 'malformed answer to adopt_guest_captures';
  return result;
}

export interface GuestOfferState {
  // How many links the offer is about; 0 while nothing is offered.
  count: number;
  moving: boolean;
  // What the offer's move did, shown until the panel goes.
  result: MoveResult | null;
  error: string | null;
}

// The offer after a sign-in. It lives as long as the settings window, so the
// question waits for an answer while the user looks at other sections, and
// it is asked once: answering either way, or signing out, ends it.
export function createGuestOffer() {
  const store = createStore<GuestOfferState>(() => ({ count: 0, moving: false, result: null, error: null }));
  const set = store.setState;
  const get = store.getState;
  let checks = 0;

  // Right after a sign-in: is there anything to offer? Without an answer the
  // question is not asked; the History section still lists the links.
  async function check(): Promise<void> {
    const mine = ++checks;
    set({ count: 0, result: null, error: null });
    let count = 0;
    try {
      count = readHistoryList(await invoke('get_history'))?.guest_entries?.length ?? 0;
    } catch {
      return;
    }
    if (mine === checks) set({ count });
  }

  async function accept(): Promise<boolean> {
    if (get().moving || get().count === 0) return false;
    set({ moving: true, error: null });
    try {
      const result = await moveGuestLinks();
      set({ moving: false, count: 0, result });
      return true;
    } catch (error) {
      set({ moving: false, error: errorText(error) });
      return false;
    }
  }

  function decline(): void {
    if (!get().moving) set({ count: 0, error: null });
  }

  // The History section listed the host's links anew: an open question
  // counts the links still there, and ends when none is left (deleted there,
  // or ended meanwhile).
  function listed(remaining: number): void {
    if (get().count > 0 && !get().moving) set({ count: remaining });
  }

  function forgetResult(): void {
    set({ result: null });
  }

  // Signed out or account deleted: the question no longer applies.
  function clear(): void {
    checks++;
    set({ count: 0, moving: false, result: null, error: null });
  }

  return { store, check, accept, decline, listed, forgetResult, clear };
}

export type GuestOffer = ReturnType<typeof createGuestOffer>;
