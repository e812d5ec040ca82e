import { createStore } from 'zustand';

export type Category = 'capture' | 'hosting' | 'history' | 'general' | 'about';

export interface MainState {
  category: Category;
  setupDone: boolean;
  // A one-shot request to run an update check when General opens.
  autoCheckUpdates: boolean;
  setCategory(category: Category): void;
  setSetupDone(done: boolean): void;
  requestAutoCheckUpdates(): void;
  consumeAutoCheckUpdates(): void;
}

export function createMainStore() {
  return createStore<MainState>((set) => ({
    category: 'capture',
    setupDone: false,
    autoCheckUpdates: false,
    setCategory: (category) => set({ category }),
    setSetupDone: (setupDone) => set({ setupDone }),
    requestAutoCheckUpdates: () => set({ category: 'general', autoCheckUpdates: true }),
    consumeAutoCheckUpdates: () => set({ autoCheckUpdates: false }),
  }));
}

export type MainStore = ReturnType<typeof createMainStore>;

// What a "navigate" payload does to the store before the window is shown.
// "settings" and "wizard" only bring the window up.
export function applyNavigation(store: MainStore, page: unknown): void {
  const state = store.getState();
  switch (page) {
    case 'about':
      state.setCategory('about');
      break;
    case 'check-updates':
      state.requestAutoCheckUpdates();
      break;
    case 'account':
      state.setCategory('hosting');
      break;
    default:
      break;
  }
}

// The one navigation store of the main page.
export const mainStore = createMainStore();
