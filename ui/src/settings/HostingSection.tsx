import { useEffect, useState, type FormEvent } from 'react';
import { useStore } from 'zustand';
import { cut, useT } from '../i18n';
import { AccountPanel } from './AccountPanel';
import { Panel, Row, Switch } from './controls';
import { createDriveAccount, type DriveAccount } from './driveAccountController';
import { DRIVE_UNAVAILABLE } from './driveErrors';
import type { GuestOffer } from './guestLinks';
import { Icon } from './icons';
import { useOpenAddress } from './openAddress';
import { DRIVE_FOLDER_NAME, driveFolderPage } from './product';
import { clampRetentionDays, MAX_RETENTION_DAYS, MIN_RETENTION_DAYS } from './retention';
import type { SettingsController } from './settingsController';
import type { Host, SettingsRecord } from './settingsRecord';

// Longest raw error text shown for the Google account.
export const MAX_DRIVE_ERROR = 70;
// How long "Captures are deleted after {days} days" replaces the hint.
export const DELETE_SAVED_MS = 3000;

const HOSTS: readonly { value: Host; title: string; line: string }[] = [
  { value: 'pixelnook', title: 'settings.host.pixelnook', line: 'settings.hosting.pixelnook_card' },
  { value: 'drive', title: 'settings.host.drive', line: 'settings.hosting.drive_card' },
];

// The Hosting section: where captures go, and the account of that host. Only
// the options of the chosen host are shown.
export function HostingSection({ settings, record, offer }: { settings: SettingsController; record: SettingsRecord; offer: GuestOffer }) {
  const t = useT();
  const driveAvailable = useStore(settings.store, (s) => s.driveAvailable);
  return (
    <>
      <section className="st-group">
        <h2 className="st-group-title" id="st-host-choice">
          {t('settings.hosting.choose')}
        </h2>
        <div className="st-hosts" role="group" aria-labelledby="st-host-choice">
          {HOSTS.map((h) => {
            const on = record.hosting === h.value;
            // A copy without a Google client cannot offer Drive at all.
            const unavailable = h.value === 'drive' && !driveAvailable;
            return (
              <button
                key={h.value}
                type="button"
                className={'st-host-card' + (on ? ' st-host-card-on' : '') + (unavailable ? ' st-host-card-unavailable' : '')}
                aria-pressed={on}
                disabled={unavailable}
                data-host={h.value}
                onClick={() => void settings.setHosting(h.value)}
              >
                <span className="st-host-card-title">{t(h.title)}</span>
                <span className="st-host-card-line">{t(unavailable ? 'settings.host.drive_unavailable' : h.line)}</span>
                {on && <Icon name="check" size={18} className="st-host-card-check" />}
              </button>
            );
          })}
        </div>
      </section>
      {record.hosting === 'drive' ? (
        <DriveSettings settings={settings} record={record} />
      ) : (
        <PixelnookSettings settings={settings} record={record} offer={offer} />
      )}
    </>
  );
}

function PixelnookSettings({ settings, record, offer }: { settings: SettingsController; record: SettingsRecord; offer: GuestOffer }) {
  const t = useT();
  const email = useStore(settings.store, (s) => s.pixelnookEmail);
  return (
    <>
      <Panel title={t('settings.hosting.plan')} className="st-account">
        <AccountPanel settings={settings} record={record} offer={offer} />
      </Panel>
      <Panel title={t('settings.hosting.access')}>
        <Row
          label={t(email ? 'settings.hosting.link_life_account' : 'settings.hosting.link_life')}
          hint={t('settings.hosting.link_life_hint')}
        />
        <Row label={t('settings.hosting.access_title')} />
      </Panel>
    </>
  );
}

function DriveSettings({ settings, record }: { settings: SettingsController; record: SettingsRecord }) {
  const t = useT();
  const [drive] = useState(() => createDriveAccount(settings));
  useEffect(() => () => drive.dispose(), [drive]);
  return (
    <>
      <Panel title={t('settings.hosting.account')}>
        <GoogleAccountRow settings={settings} drive={drive} />
      </Panel>
      <Panel title={t('settings.hosting.storage')}>
        <StorageRows settings={settings} record={record} />
      </Panel>
      <Panel title={t('settings.hosting.access')}>
        <Row label={t('settings.hosting.access_title')} hint={t('settings.hosting.access_hint')} />
      </Panel>
    </>
  );
}

function GoogleAccountRow({ settings, drive }: { settings: SettingsController; drive: DriveAccount }) {
  const t = useT();
  const email = useStore(settings.store, (s) => s.googleEmail);
  const available = useStore(settings.store, (s) => s.driveAvailable);
  const { busy, outcome } = useStore(drive.store);
  const status = (
    <div className="st-drive-status" role="status" aria-live="polite">
      {busy && <p className="st-muted">{t('settings.switch_account.loading')}</p>}
      {!busy && outcome?.kind === 'signed_in' && (
        <p className="st-ok">{t('settings.switch_account.success', { email: outcome.email })}</p>
      )}
      {!busy && outcome?.kind === 'error' && (
        <p className="st-error" title={outcome.error}>
          {outcome.error === DRIVE_UNAVAILABLE
            ? t('settings.host.drive_unavailable')
            : t('settings.switch_account.error', { msg: cut(outcome.error, MAX_DRIVE_ERROR) })}
        </p>
      )}
    </div>
  );
  if (email) {
    return (
      <>
        <Row label={<span className="ltr st-email">{email}</span>} hint={t('settings.hosting.account_hint')}>
          <button type="button" className="btn" disabled={busy} onClick={() => void drive.connect(true)}>
            {t('settings.switch_account')}
          </button>
          <button type="button" className="btn btn-danger" disabled={busy} onClick={() => void drive.signOut()}>
            {t('settings.hosting.disconnect')}
          </button>
        </Row>
        {status}
      </>
    );
  }
  if (!available) return <Row label={t('settings.host.not_connected')} hint={t('settings.host.drive_unavailable')} />;
  return (
    <>
      <Row label={t('settings.host.not_connected')} hint={t('settings.hosting.connect_hint')}>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void drive.connect()}>
          {t('settings.hosting.connect')}
        </button>
      </Row>
      {status}
    </>
  );
}

function StorageRows({ settings, record }: { settings: SettingsController; record: SettingsRecord }) {
  const t = useT();
  const [field, setField] = useState(String(record.retention_days));
  // The days last saved, while the hint says so; a new object on each save
  // restarts the 3 seconds.
  const [saved, setSaved] = useState<{ days: number } | null>(null);
  const drivePage = useOpenAddress();

  // The field follows the stored value whenever that changes.
  useEffect(() => setField(String(record.retention_days)), [record.retention_days]);
  useEffect(() => {
    if (saved === null) return;
    const timer = setTimeout(() => setSaved(null), DELETE_SAVED_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  const save = (event: FormEvent) => {
    event.preventDefault();
    const days = clampRetentionDays(field);
    setField(String(days));
    setSaved({ days });
    void settings.saveRetention({ retentionDays: days });
  };

  return (
    <>
      <Row label={t('settings.hosting.folder', { name: DRIVE_FOLDER_NAME })} hint={t('settings.hosting.folder_hint')}>
        <button type="button" className="btn" onClick={() => drivePage.open(driveFolderPage(record.folder_id))}>
          <Icon name="external" size={16} />
          {t('settings.hosting.open_drive')}
        </button>
      </Row>
      {drivePage.error !== null && (
        <p className="st-error st-row-error" role="alert">
          {cut(drivePage.error, MAX_DRIVE_ERROR)}
        </p>
      )}
      <Row
        label={t('settings.auto_delete')}
        hint={t(record.auto_delete ? 'settings.hosting.auto_delete_on' : 'settings.hosting.auto_delete_off')}
      >
        <Switch
          on={record.auto_delete}
          label={t('settings.auto_delete')}
          onChange={(on) => void settings.saveRetention({ autoDelete: on })}
        />
      </Row>
      {record.auto_delete && (
        <Row
          label={<label htmlFor="st-retention">{t('settings.keep_for')}</label>}
          hint={
            <span role="status" aria-live="polite">
              {saved !== null ? (
                <span className="st-ok">{t('settings.delete_saved', { days: saved.days })}</span>
              ) : (
                t('settings.hosting.keep_hint')
              )}
            </span>
          }
        >
          <form className="st-retention" onSubmit={save} noValidate>
            <input
              id="st-retention"
              className="st-input st-number ltr"
              type="number"
              inputMode="numeric"
              min={MIN_RETENTION_DAYS}
              max={MAX_RETENTION_DAYS}
              step={1}
              value={field}
              onChange={(event) => setField(event.target.value)}
            />
            <span>{t('settings.days')}</span>
            <button type="submit" className="btn">
              {t('settings.save')}
            </button>
          </form>
        </Row>
      )}
    </>
  );
}
