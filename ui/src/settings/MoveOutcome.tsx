import { useT } from '../i18n';
import type { MoveResult } from './guestLinks';

// What a move of the links from before the sign-in did, as a polite status.
export function MoveOutcome({ result, className }: { result: MoveResult; className: string }) {
  const t = useT();
  return (
    <p className={className} role="status">
      <span className="st-line">{t('history.guest_moved', { moved: result.moved })}</span>
      {result.left > 0 && <span className="st-line">{t('history.guest_left', { left: result.left })}</span>}
    </p>
  );
}
