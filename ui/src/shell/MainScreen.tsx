import { useEffect } from 'react';
import { useStore } from 'zustand';
import { invoke, listen, shell } from '../bridge';
import { SettingsFrame } from '../settings/SettingsFrame';
import { Wizard } from '../wizard/Wizard';
import { applyNavigation, mainStore } from './mainStore';

// The main window: the first-run wizard until setup is done, then the settings.
export function MainScreen() {
  const setupDone = useStore(mainStore, (s) => s.setupDone);

  useEffect(() => {
    let alive = true;
    invoke<boolean>('is_first_run')
      .then((firstRun) => {
        if (alive && typeof firstRun === 'boolean') mainStore.getState().setSetupDone(!firstRun);
      })
      .catch(() => {
        // The wizard stays on screen.
      });
    const unlisten = listen('navigate', (page) => {
      applyNavigation(mainStore, page);
      void shell
        .show()
        .catch(() => undefined)
        .then(() => shell.focus())
        .catch(() => undefined);
    });
    return () => {
      alive = false;
      unlisten();
    };
  }, []);

  return setupDone ? <SettingsFrame store={mainStore} /> : <Wizard onDone={() => mainStore.getState().setSetupDone(true)} />;
}
