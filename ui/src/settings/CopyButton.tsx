import { useT } from '../i18n';
import { SteadyText } from '../look/SteadyText';
import type { HistoryController, HistoryState } from './historyController';
import type { HistoryEntry } from './historyList';

// "Copy link", which reads "Copied" for two seconds after a copy; used in the
// rows and in the large view.
export function CopyButton({
  history,
  state,
  entry,
  date,
}: {
  history: HistoryController;
  state: HistoryState;
  entry: HistoryEntry;
  date: string;
}) {
  const t = useT();
  const copied = state.copiedId === entry.id;
  const text = t(copied ? 'history.copied' : 'history.copy');
  return (
    <button type="button" className="btn" aria-label={text + ', ' + date} onClick={() => void history.copy(entry)}>
      <span aria-live="polite">
        <SteadyText text={text} other={t(copied ? 'history.copy' : 'history.copied')} />
      </span>
    </button>
  );
}
