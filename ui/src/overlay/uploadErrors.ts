import { cut } from '../i18n/translate';

// Upload errors with a text of their own; every other error is shown raw.
export const UPLOAD_ERROR_KEYS: Readonly<Record<string, string>> = {
  relay_daily_limit: 'uploader.error.daily_limit',
  relay_service_busy: 'uploader.error.service_busy',
  relay_too_large: 'uploader.error.too_large',
  relay_unreachable: 'uploader.error.unreachable',
  relay_guest_required: 'uploader.error.verification_failed',
  relay_verification_failed: 'uploader.error.verification_failed',
  relay_guest_cancelled: 'uploader.error.verification_cancelled',
  relay_guest_banned: 'uploader.error.banned',
  relay_account_banned: 'uploader.error.banned',
  relay_account_daily_limit: 'uploader.error.account_daily_limit',
  drive_not_connected: 'uploader.error.drive_not_connected',
};

// The longest raw error text a notification shows.
export const MAX_NOTIFICATION_TEXT = 200;

export function uploadErrorMessage(error: string, t: (key: string) => string): string {
  const key = Object.prototype.hasOwnProperty.call(UPLOAD_ERROR_KEYS, error) ? UPLOAD_ERROR_KEYS[error] : undefined;
  return key ? t(key) : cut(error, MAX_NOTIFICATION_TEXT);
}
