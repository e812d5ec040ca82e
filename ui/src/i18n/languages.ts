// The 20 languages of the product, in the order of the settings' list.
export const LANGUAGES = [
  'en', 'zh-CN', 'zh-TW', 'es', 'pt-BR', 'fr', 'de', 'ja', 'ko', 'ru',
  'uk', 'id', 'hi', 'tr', 'vi', 'it', 'pl', 'ar', 'he', 'fa',
] as const;

export type Language = (typeof LANGUAGES)[number];

// Each language under its own name, as the language list shows it.
export const LANGUAGE_NAMES: Readonly<Record<Language, string>> = {
  en: 'English',
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  es: 'Español',
  'pt-BR': 'Português (Brasil)',
  fr: 'Français',
  de: 'Deutsch',
  ja: '日本語',
  ko: '한국어',
  ru: 'Русский',
  uk: 'Українська',
  id: 'Bahasa Indonesia',
  hi: 'हिन्दी',
  tr: 'Türkçe',
  vi: 'Tiếng Việt',
  it: 'Italiano',
  pl: 'Polski',
  ar: 'العربية',
  he: 'עברית',
  fa: 'فارسی',
};

const RIGHT_TO_LEFT: ReadonlySet<string> = new Set(['ar', 'he', 'fa']);

// Codes are compared exactly, case included: "pt-br" is not a language.
export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (LANGUAGES as readonly string[]).includes(code);
}

export function directionOf(code: string): 'rtl' | 'ltr' {
  return RIGHT_TO_LEFT.has(code) ? 'rtl' : 'ltr';
}

// Figures are written with the digits 0–9 in every language: the texts of
// the catalogues carry them so (limits, counts, versions), hotkeys and codes
// cannot be written otherwise, and a date or time formatted for the page's
// language must not be the one place in Arabic-Indic or Persian digits.
// Every Intl formatter of the pages takes these options.
export const FIGURES = { numberingSystem: 'latn' } as const;
