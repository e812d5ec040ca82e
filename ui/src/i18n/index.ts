import { createStore, useStore } from 'zustand';
import { bundledCatalogues } from './catalogues';
import { directionOf, isLanguage } from './languages';
import { translate, type Catalogues, type Values } from './translate';

export { cut } from './translate';

interface I18nState {
  language: string;
  catalogues: Catalogues;
}

// The page's language. It is English until get_language or a
// "language-changed" event says otherwise.
export const i18nStore = createStore<I18nState>(() => ({
  language: 'en',
  catalogues: bundledCatalogues,
}));

export type Translate = (key: string, values?: Values) => string;

export function t(key: string, values?: Values): string {
  const { catalogues, language } = i18nStore.getState();
  return translate(catalogues, language, key, values);
}

interface LanguageRoot {
  setAttribute(name: string, value: string): void;
}

// Switches the texts to a language and sets the document's language and
// direction. A code outside the 20 languages is ignored.
export function applyLanguage(code: unknown, root: LanguageRoot | null = globalDocumentRoot()): boolean {
  if (!isLanguage(code)) return false;
  i18nStore.setState({ language: code });
  if (root) {
    root.setAttribute('lang', code);
    root.setAttribute('dir', directionOf(code));
  }
  return true;
}

function globalDocumentRoot(): LanguageRoot | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

// Lets tests use small catalogues of their own.
export function setCatalogues(catalogues: Catalogues): void {
  i18nStore.setState({ catalogues });
}

// The translation function of the current language; a component that uses it
// renders again when the language changes.
export function useT(): Translate {
  const language = useStore(i18nStore, (s) => s.language);
  const catalogues = useStore(i18nStore, (s) => s.catalogues);
  return (key, values) => translate(catalogues, language, key, values);
}

export function useLanguage(): string {
  return useStore(i18nStore, (s) => s.language);
}
