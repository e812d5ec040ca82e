import { useT } from '../i18n';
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
  const text = t(state.copiedId === entry.id ? 'history.copied' : 'history.copy');
  return (
    <button type="button" className="btn" aria-label={text + ', ' + date} onClick={() => void history.copy(entry)}>
      <span aria-live="polite">{text}</span>
    </button>
  );
}
