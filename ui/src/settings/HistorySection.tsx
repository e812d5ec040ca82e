import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useLanguage, useT, type Translate } from '../i18n';
import { SteadyText } from '../look/SteadyText';
import type { MainStore } from '../shell/mainStore';
import { CopyButton } from './CopyButton';
import type { GuestOffer } from './guestLinks';
import { createHistory, type HistoryController, type HistoryState } from './historyController';
import { actionErrorKey, canKeepMore, formatDate, formatEnds, keptCount, type HistoryEntry, type HistoryList } from './historyList';
import { Icon } from './icons';
import { LargeView } from './LargeView';
import { MoveOutcome } from './MoveOutcome';
import { useLazyImages } from './lazyImages';

// The History section: the links of the chosen host, loaded each time the
// section is shown and whenever a link is made or taken back meanwhile.
export function HistorySection({ store, offer }: { store: MainStore; offer: GuestOffer }) {
  const t = useT();
  const [history] = useState(() => createHistory());
  const state = useStore(history.store);

  useEffect(() => {
    void history.load();
    const stop = history.follow();
    return () => {
      stop();
      history.dispose();
    };
  }, [history]);

  const { list, loadError } = state;
  // A question after the sign-in that is still open counts what this list
  // holds of the guest's; only the hosting service's list has them (Google
  // Drive's keeps without limit, max_kept null).
  const guestCount = list && list.max_kept !== null ? (list.guest_entries?.length ?? 0) : null;
  useEffect(() => {
    if (guestCount !== null) offer.listed(guestCount);
  }, [guestCount, offer]);

  if (loadError === 'drive_not_connected') {
    return (
      <div className="st-panel st-history-note" data-state="drive_needed">
        <p>{t('history.drive_needed')}</p>
        <button type="button" className="btn btn-primary" onClick={() => store.getState().setCategory('hosting')}>
          {t('history.open_hosting')}
        </button>
      </div>
    );
  }
  if (loadError !== null) {
    return (
      <div className="st-panel st-history-note" data-state="load_failed">
        <p className="st-error" role="alert">
          {t('history.error.load')}
        </p>
        <button type="button" className="btn" onClick={() => void history.load()}>
          {t('history.retry')}
        </button>
      </div>
    );
  }
  if (list === null) return <div className="st-panel st-placeholder" aria-busy="true" data-state="loading" />;
  const guest = list.guest_entries ?? [];
  if (list.entries.length === 0 && guest.length === 0 && state.moved === null) {
    return (
      <div className="st-panel st-history-note" data-state="empty">
        <p>{t('history.empty')}</p>
      </div>
    );
  }
  return (
    <div className="st-history" data-state="list">
      <KeepLine list={list} t={t} />
      {state.actionError !== null && (
        <p className="st-error" role="alert" data-error={state.actionError}>
          {t(actionErrorKey(state.actionError))}
        </p>
      )}
      {state.moved !== null && <MoveOutcome result={state.moved} className="st-history-moved" />}
      {list.entries.length > 0 ? (
        <HistoryRows
          history={history}
          state={state}
          entries={list.entries}
          keeping={list.max_kept !== 0}
          moreAllowed={canKeepMore(list)}
        />
      ) : (
        <p className="st-panel st-history-none">{t('history.empty')}</p>
      )}
      {guest.length > 0 && (
        <section className="st-history-guest" aria-labelledby="st-history-guest-title" data-group="guest">
          <div className="st-history-guest-head">
            <div className="st-row-text">
              <h2 className="st-group-title" id="st-history-guest-title">
                {t('history.guest_title')}
              </h2>
              <p className="st-keep-line">{t('history.guest_hint')}</p>
            </div>
            <button
              type="button"
              className="btn"
              disabled={state.moving}
              onClick={async () => {
                // Answered here, the question after the sign-in is no longer open.
                if (await history.moveGuest()) offer.decline();
              }}
            >
              {state.moving && <span className="spinner" aria-hidden />}
              {t(state.moving ? 'history.guest_moving' : 'history.guest_move')}
            </button>
          </div>
          <HistoryRows history={history} state={state} entries={guest} keeping={false} moreAllowed={false} />
        </section>
      )}
      {state.viewing && <LargeView history={history} state={state} entry={state.viewing} />}
    </div>
  );
}

function KeepLine({ list, t }: { list: HistoryList; t: Translate }) {
  if (list.max_kept === 0) return null;
  if (list.max_kept === null) return <p className="st-keep-line">{t('history.keep_hint_drive')}</p>;
  return (
    <p className="st-keep-line">
      {t('history.kept_count', { kept: keptCount(list), max: list.max_kept })}
      {' · '}
      {t('history.keep_hint_relay')}
    </p>
  );
}

interface RowsProps {
  history: HistoryController;
  state: HistoryState;
  entries: HistoryEntry[];
  // Whether the rows offer Keep, and whether one more link may be kept.
  keeping: boolean;
  moreAllowed: boolean;
}

function HistoryRows({ history, state, entries, keeping, moreAllowed }: RowsProps) {
  const t = useT();
  const language = useLanguage();
  const listRef = useRef<HTMLUListElement>(null);
  useLazyImages(listRef);

  // The armed Delete disarms when the press lands anywhere else, also where
  // pressing a button does not move the focus.
  useEffect(() => {
    if (state.armedId === null) return;
    const armed = state.armedId;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target?.closest(`[data-delete="${CSS.escape(armed)}"]`)) history.disarm(armed);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [state.armedId, history]);

  return (
    <ul className="st-history-list" ref={listRef}>
      {entries.map((entry) => {
        const date = formatDate(entry.created_at, language);
        const busy = state.busyId === entry.id;
        const armed = state.armedId === entry.id;
        return (
          <li key={entry.id} className="st-history-row" data-id={entry.id}>
            <Thumbnail entry={entry} date={date} onOpen={() => history.view(entry)} t={t} />
            <div className="st-history-text">
              <div className="st-history-date">{date}</div>
              <div className="st-history-ends">
                {entry.expires_at !== null
                  ? t('history.ends', { when: formatEnds(entry.expires_at, state.loadedAt, language) })
                  : t('history.no_end')}
              </div>
            </div>
            <div className="st-history-actions">
              <CopyButton history={history} state={state} entry={entry} date={date} />
              {keeping && (
                <button
                  type="button"
                  className={'btn' + (entry.kept ? ' btn-primary' : '')}
                  aria-pressed={entry.kept}
                  aria-label={t(entry.kept ? 'history.kept' : 'history.keep') + ', ' + date}
                  disabled={busy || (!entry.kept && !moreAllowed)}
                  onClick={() => void history.toggleKept(entry)}
                >
                  <SteadyText
                    text={t(entry.kept ? 'history.kept' : 'history.keep')}
                    other={t(entry.kept ? 'history.keep' : 'history.kept')}
                  />
                </button>
              )}
              <button
                type="button"
                className="btn btn-danger"
                data-delete={entry.id}
                data-armed={armed || undefined}
                aria-label={t(armed ? 'history.delete_confirm' : 'history.delete') + ', ' + date}
                disabled={busy}
                onClick={() => void history.pressDelete(entry)}
                onBlur={() => history.disarm(entry.id)}
              >
                <SteadyText
                  text={t(armed ? 'history.delete_confirm' : 'history.delete')}
                  other={t(armed ? 'history.delete' : 'history.delete_confirm')}
                />
              </button>
            </div>
          </li>
        );
      })}
    </ul>
  );
}

function Thumbnail({ entry, date, onOpen, t }: { entry: HistoryEntry; date: string; onOpen: () => void; t: Translate }) {
  const [failed, setFailed] = useState(false);
  if (entry.thumbnail === null || failed) {
    return (
      <div className="st-thumb st-thumb-none" aria-hidden>
        <Icon name="camera" size={22} />
      </div>
    );
  }
  return (
    <button type="button" className="st-thumb" aria-label={t('history.view', { date })} onClick={onOpen}>
      <img
        data-src={entry.thumbnail}
        alt=""
        width={96}
        height={64}
        loading="lazy"
        decoding="async"
        referrerPolicy="no-referrer"
        onError={() => setFailed(true)}
      />
    </button>
  );
}
