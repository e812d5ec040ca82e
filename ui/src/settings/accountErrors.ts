import { cut, type Translate } from '../i18n';

// Longest raw error text shown in the hosting-service account panel.
export const MAX_ACCOUNT_ERROR = 120;

const ACCOUNT_ERRORS: Readonly<Record<string, string>> = {
  relay_invalid_email: 'account.error.invalid_email',
  relay_invalid_code: 'account.error.invalid_code',
  relay_google_refused: 'account.error.google',
  google_sign_in_failed: 'account.error.google',
  relay_daily_limit: 'account.error.too_many_codes',
  relay_service_busy: 'account.error.busy',
  relay_mail_unavailable: 'account.error.mail',
  relay_account_banned: 'account.error.banned',
  relay_guest_banned: 'uploader.error.banned',
  relay_unreachable: 'uploader.error.unreachable',
  relay_guest_required: 'uploader.error.verification_failed',
  relay_verification_failed: 'uploader.error.verification_failed',
  relay_guest_cancelled: 'uploader.error.verification_cancelled',
  relay_session_required: 'account.load_failed',
};

// The text of an account error: a known code in the page language, anything
// else as it came, cut short.
export function accountErrorText(error: string, t: Translate): string {
  const key = Object.prototype.hasOwnProperty.call(ACCOUNT_ERRORS, error) ? ACCOUNT_ERRORS[error] : undefined;
  return key ? t(key) : cut(error, MAX_ACCOUNT_ERROR);
}
