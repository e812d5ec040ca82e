// Asks before Cancel throws a drawing away. "Keep editing" has the focus, so
// that Enter or Escape pressed without reading loses nothing.

import { useEffect, useRef } from 'react';
import { useT } from '../i18n';

export function DiscardPrompt({ onDiscard, onKeep }: { onDiscard: () => void; onKeep: () => void }) {
  const t = useT();
  const keep = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(onKeep);
  latest.current = onKeep;

  useEffect(() => {
    keep.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        latest.current();
        return;
      }
      // The focus stays between the two buttons while the question is open.
      if (event.key === 'Tab') {
        const buttons = [...(box.current?.querySelectorAll('button') ?? [])];
        if (buttons.length === 0) return;
        event.preventDefault();
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = (at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length;
        buttons[next]!.focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div className="an-veil">
      <div
        ref={box}
        className="an-prompt"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="an-prompt-title"
        aria-describedby="an-prompt-body"
      >
        <h2 id="an-prompt-title" className="an-prompt-title">
          {t('annotator.discard.title')}
        </h2>
        <p id="an-prompt-body" className="an-prompt-body">
          {t('annotator.discard.body')}
        </p>
        <div className="an-prompt-actions">
          <button ref={keep} type="button" className="btn" onClick={onKeep}>
            {t('annotator.discard.keep')}
          </button>
          <button type="button" className="btn btn-danger" onClick={onDiscard}>
            {t('annotator.discard.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
