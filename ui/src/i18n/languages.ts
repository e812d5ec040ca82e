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
