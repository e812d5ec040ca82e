import { useEffect, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useT } from '../i18n';
import logo from '../look/logo.svg';
import type { Category, MainStore } from '../shell/mainStore';
import { useWindowTitle } from '../shell/windowTitle';
import { AboutSection } from './AboutSection';
import { CaptureSection } from './CaptureSection';
import { GeneralSection } from './GeneralSection';
import { createGuestOffer, type GuestOffer } from './guestLinks';
import { HistorySection } from './HistorySection';
import { HostingSection } from './HostingSection';
import { Icon, type IconName } from './icons';
import { createSettings, type SettingsController } from './settingsController';
import type { SettingsRecord } from './settingsRecord';
import { createUpdater, type Updater } from './updateController';
import './settings.css';

interface SectionInfo {
  id: Category;
  label: string;
  description: string;
  icon: IconName;
}

export const SECTIONS: readonly SectionInfo[] = [
  { id: 'capture', label: 'settings.nav.capture', description: 'settings.capture.desc', icon: 'camera' },
  { id: 'hosting', label: 'settings.nav.hosting', description: 'settings.hosting.desc', icon: 'cloud' },
  { id: 'history', label: 'settings.nav.history', description: 'settings.history.desc', icon: 'clock' },
  { id: 'general', label: 'settings.nav.general', description: 'settings.general.desc', icon: 'sliders' },
  { id: 'about', label: 'settings.nav.about', description: 'settings.about.desc', icon: 'info' },
];

// The settings window: the side bar of sections, the header of the section
// shown and its content. The window's state lives as long as the page, so
// hiding the window keeps the copy of the settings and the open card.
export function SettingsFrame({ store }: { store: MainStore }) {
  const [settings] = useState(createSettings);
  const [updater] = useState(createUpdater);
  const [offer] = useState(createGuestOffer);
  const category = useStore(store, (s) => s.category);
  const setCategory = useStore(store, (s) => s.setCategory);
  const record = useStore(settings.store, (s) => s.record);
  const t = useT();
  useWindowTitle('settings.window_title');
  const current = SECTIONS.find((c) => c.id === category) ?? SECTIONS[0]!;

  useEffect(() => {
    const unlisten = settings.follow();
    void settings.load();
    return unlisten;
  }, [settings]);

  return (
    <div className="st" data-category={current.id}>
      <nav className="st-nav" aria-label={t('settings.categories')}>
        <div className="st-brand">
          <img src={logo} width={28} height={28} alt="" />
          <span>{t('settings.heading')}</span>
        </div>
        <div className="st-nav-list">
          {SECTIONS.map((c) => (
            <button
              key={c.id}
              type="button"
              className={'st-nav-item' + (c.id === current.id ? ' st-nav-on' : '')}
              aria-current={c.id === current.id ? 'page' : undefined}
              data-category={c.id}
              onClick={() => setCategory(c.id)}
            >
              <Icon name={c.icon} />
              {t(c.label)}
            </button>
          ))}
        </div>
        <ActiveHostCard settings={settings} onOpen={() => setCategory('hosting')} />
      </nav>
      <main className="st-main">
        <header className="st-header">
          <div>
            <h1 className="st-title">{t(current.label)}</h1>
            <p className="st-desc">{t(current.description)}</p>
          </div>
          {current.id !== 'history' && (
            <p className="st-saved">
              <Icon name="check" size={16} />
              {t('settings.saved')}
            </p>
          )}
        </header>
        <div className="st-content">
          {record === null ? (
            <div className="st-panel st-placeholder" aria-busy="true" />
          ) : (
            <Section category={current.id} settings={settings} record={record} updater={updater} store={store} offer={offer} />
          )}
        </div>
      </main>
    </div>
  );
}

interface SectionProps {
  category: Category;
  settings: SettingsController;
  record: SettingsRecord;
  updater: Updater;
  store: MainStore;
  offer: GuestOffer;
}

function Section({ category, settings, record, updater, store, offer }: SectionProps): ReactNode {
  switch (category) {
    case 'capture':
      return <CaptureSection settings={settings} record={record} />;
    case 'general':
      return <AutoCheck updater={updater} store={store}>
        <GeneralSection settings={settings} record={record} updater={updater} />
      </AutoCheck>;
    case 'hosting':
      return <HostingSection settings={settings} record={record} offer={offer} />;
    case 'history':
      return <HistorySection store={store} offer={offer} />;
    case 'about':
      return <AboutSection />;
    default:
      return null;
  }
}

// Runs the update check that the tray's "Check for Updates" asks for, once
// per request, while General is shown.
function AutoCheck({ updater, store, children }: { updater: Updater; store: MainStore; children: ReactNode }) {
  const requested = useStore(store, (s) => s.autoCheckUpdates);
  useEffect(() => {
    if (!requested) return;
    store.getState().consumeAutoCheckUpdates();
    void updater.check();
  }, [requested, store, updater]);
  return children;
}

function ActiveHostCard({ settings, onOpen }: { settings: SettingsController; onOpen: () => void }) {
  const t = useT();
  const { record, googleEmail, pixelnookEmail } = useStore(settings.store);
  if (record === null) return null;
  const drive = record.hosting === 'drive';
  const email = drive ? googleEmail : pixelnookEmail;
  return (
    <button type="button" className="st-host" onClick={onOpen}>
      <span className="st-host-label">{t('settings.active_host')}</span>
      <span className="st-host-name">{t(drive ? 'settings.host.drive' : 'settings.host.pixelnook')}</span>
      {email ? (
        <span className="st-host-email ltr" title={email}>
          {email}
        </span>
      ) : (
        <span className="st-host-none">{t(drive ? 'settings.host.not_connected' : 'settings.host.no_account')}</span>
      )}
    </button>
  );
}
