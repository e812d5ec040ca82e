import { cut, type Translate } from '../i18n';

// Longest part of an unknown save error that is shown.
export const MAX_SAVE_ERROR = 120;

const KNOWN = new Set(['duplicate_hotkey', 'hotkey_unavailable', 'invalid_hotkey']);

// The text shown under the shortcut list for a failed save_profiles.
export function saveErrorText(t: Translate, error: string): string {
  if (KNOWN.has(error)) return t(`settings.capture.error.${error}`);
  return t('settings.capture.error.generic', { msg: cut(error, MAX_SAVE_ERROR) });
}
