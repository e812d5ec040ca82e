import { invoke, listen, shell } from '../bridge';
import { applyLanguage } from '../i18n';
import { hasWindowParameter, windowLabel, type WindowLabel } from './route';

// Starts a page in the order every window follows: follow language changes,
// take the language in use, then build the screen. A failed get_language
// leaves the page in English and does not hold it back.
export async function startPage(
  search: string,
  build: (label: WindowLabel) => unknown,
): Promise<void> {
  listen<string>('language-changed', (code) => {
    applyLanguage(code);
  });
  if (!hasWindowParameter(search)) void checkNotificationPermission();
  try {
    const code = await invoke<string | null>('get_language');
    if (code) applyLanguage(code);
  } catch {
    // English stays.
  }
  await build(windowLabel(search));
}

async function checkNotificationPermission(): Promise<void> {
  try {
    const state = await shell.notificationPermission();
    if (state === 'granted') return;
    const answer = await shell.notificationPermission(true);
    console.log('[pixelnook] notification permission:', answer);
  } catch (error) {
    console.warn('[pixelnook] notification permission check failed:', error);
  }
}
