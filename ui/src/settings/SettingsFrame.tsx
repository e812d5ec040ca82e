import { useStore } from 'zustand';
import { useT } from '../i18n';
import logo from '../look/logo.svg';
import type { Category, MainStore } from '../shell/mainStore';
import './settings.css';

const CATEGORIES: { id: Category; label: string }[] = [
  { id: 'capture', label: 'settings.nav.capture' },
  { id: 'hosting', label: 'settings.nav.hosting' },
  { id: 'history', label: 'settings.nav.history' },
  { id: 'general', label: 'settings.nav.general' },
  { id: 'about', label: 'settings.nav.about' },
];

// The settings window's frame: the side bar of sections and the section shown.
// The sections' own contents come with the settings screens.
export function SettingsFrame({ store }: { store: MainStore }) {
  const category = useStore(store, (s) => s.category);
  const setCategory = useStore(store, (s) => s.setCategory);
  const t = useT();
  const current = CATEGORIES.find((c) => c.id === category) ?? CATEGORIES[0]!;
  return (
    <div className="st" data-category={category}>
      <nav className="st-nav" aria-label={t('settings.categories')}>
        <div className="st-brand">
          <img src={logo} width={28} height={28} alt="" />
          <span>{t('settings.heading')}</span>
        </div>
        {CATEGORIES.map((c) => (
          <button
            key={c.id}
            type="button"
            className={'st-nav-item' + (c.id === category ? ' st-nav-on' : '')}
            aria-current={c.id === category ? 'page' : undefined}
            data-category={c.id}
            onClick={() => setCategory(c.id)}
          >
            {t(c.label)}
          </button>
        ))}
      </nav>
      <main className="st-main">
        <h1 className="st-title">{t(current.label)}</h1>
      </main>
    </div>
  );
}
