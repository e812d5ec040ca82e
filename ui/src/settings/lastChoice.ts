import type { Translate } from '../i18n';
import type { LastChoice } from './settingsRecord';

const MODE_KEYS = { region: 'overlay.mode.region', fullScreen: 'overlay.mode.fullscreen', window: 'overlay.mode.window' };
const ACTION_KEYS = { edit: 'overlay.prompt.edit', save: 'overlay.prompt.save' };

// "Region · Save & share", or null when nothing is remembered.
export function lastChoiceSummary(t: Translate, choice: LastChoice): string | null {
  const parts: string[] = [];
  if (choice.mode) parts.push(t(MODE_KEYS[choice.mode]));
  if (choice.after) parts.push(t(ACTION_KEYS[choice.after]));
  return parts.length > 0 ? parts.join(' · ') : null;
}
