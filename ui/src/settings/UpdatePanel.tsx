import { useStore } from 'zustand';
import { cut, useT } from '../i18n';
import { Row } from './controls';
import { useOpenAddress } from './openAddress';
import type { Updater } from './updateController';

// The back end's answer in a copy built without a release feed or signing
// key: no failure, just nothing to check against.
export const UPDATES_NOT_SET_UP = 'updates_not_set_up';
// Longest part of an update error shown; the whole text is the tooltip.
export const MAX_UPDATE_ERROR = 120;

export function UpdatePanel({ updater }: { updater: Updater }) {
  const t = useT();
  const { phase, found, error } = useStore(updater.store);
  const checking = phase === 'checking';
  const page = useOpenAddress();
  return (
    <div className="st-update" aria-busy={phase !== 'idle'}>
      <Row label={t('updater.button')}>
        <button type="button" className="btn" disabled={phase !== 'idle'} onClick={() => void updater.check()}>
          {checking && <span className="spinner" aria-hidden />}
          {t(checking ? 'updater.checking' : 'updater.button')}
        </button>
      </Row>
      <div className="st-update-result" role="status" aria-live="polite">
        {found?.kind === 'current' && !checking && (
          <p className="st-update-current">{t('updater.up_to_date', { version: found.version })}</p>
        )}
        {found?.kind === 'available' && !checking && (
          <div className="st-update-available">
            <p className="st-update-version">{t('updater.available', { version: found.version })}</p>
            {found.notes !== null && <div className="st-update-notes" tabIndex={0}>
                {found.notes}
              </div>}
            {found.downloadPage !== null ? (
              <>
                <p className="st-update-system">{t('updater.system_package')}</p>
                <button type="button" className="btn btn-primary" onClick={() => page.open(found.downloadPage!)}>
                  {t('updater.download_page')}
                </button>
              </>
            ) : phase === 'installing' ? (
              <p className="st-update-installing">
                <span className="spinner" aria-hidden />
                {t('updater.installing')}
              </p>
            ) : (
              <button type="button" className="btn btn-primary" onClick={() => void updater.install()}>
                {t('updater.install')}
              </button>
            )}
          </div>
        )}
        {page.error !== null && (
          <p className="st-error" role="alert">
            {page.error}
          </p>
        )}
        {error === UPDATES_NOT_SET_UP && <p className="st-update-current">{t('updater.not_set_up')}</p>}
        {error !== null && error !== UPDATES_NOT_SET_UP && (
          <p className="st-error" role="alert" title={error}>
            {t('updater.error', { msg: cut(error, MAX_UPDATE_ERROR) })}
          </p>
        )}
      </div>
    </div>
  );
}
