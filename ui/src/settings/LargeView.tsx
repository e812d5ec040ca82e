import { useEffect, useRef, useState } from 'react';
import { useLanguage, useT } from '../i18n';
import { CopyButton } from './CopyButton';
import type { HistoryController, HistoryState } from './historyController';
import { formatDate, largeImageAddress, type HistoryEntry } from './historyList';

// A capture at a large size over the darkened window. Close, Escape and a
// press on the backdrop close it; the focus goes back where it was.
export function LargeView({ history, state, entry }: { history: HistoryController; state: HistoryState; entry: HistoryEntry }) {
  const t = useT();
  const language = useLanguage();
  const date = formatDate(entry.created_at, language);
  const address = largeImageAddress(entry);
  const [phase, setPhase] = useState<'loading' | 'shown' | 'failed'>(address ? 'loading' : 'failed');
  const close = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    close.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        history.view(null);
      } else if (event.key === 'Tab') {
        keepFocusInside(dialog.current, event);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [history]);

  return (
    <div className="st-viewer-backdrop" onClick={(event) => event.target === event.currentTarget && history.view(null)}>
      <div
        ref={dialog}
        className="st-viewer"
        role="dialog"
        aria-modal="true"
        aria-label={t('history.thumbnail', { date })}
      >
        <div className="st-viewer-picture" aria-busy={phase === 'loading'}>
          {phase === 'loading' && <span className="spinner st-viewer-spinner" aria-hidden />}
          {phase === 'failed' ? (
            <p className="st-viewer-failed">{t('history.view_failed')}</p>
          ) : (
            <img
              src={address!}
              alt={t('history.thumbnail', { date })}
              referrerPolicy="no-referrer"
              hidden={phase !== 'shown'}
              onLoad={() => setPhase('shown')}
              onError={() => setPhase('failed')}
            />
          )}
        </div>
        <div className="st-viewer-bar">
          <span className="st-viewer-date">{date}</span>
          <CopyButton history={history} state={state} entry={entry} date={date} />
          <button ref={close} type="button" className="btn btn-primary" onClick={() => history.view(null)}>
            {t('history.close')}
          </button>
        </div>
      </div>
    </div>
  );
}

// Tab and Shift+Tab go round the dialog's own controls.
function keepFocusInside(dialog: HTMLElement | null, event: KeyboardEvent): void {
  if (!dialog) return;
  const controls = [...dialog.querySelectorAll<HTMLElement>('button:not(:disabled)')];
  if (controls.length === 0) return;
  const first = controls[0]!;
  const last = controls[controls.length - 1]!;
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !dialog.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}
