// The 20 languages of the product, in the order of the settings' list.
export const LANGUAGES = [
  'en', 'zh-CN', 'zh-TW', 'es', 'pt-BR', 'fr', 'de', 'ja', 'ko', 'ru',
  'uk', 'id', 'hi', 'tr', 'vi', 'it', 'pl', 'ar', 'he', 'fa',
] as const;

export type Language = (typeof LANGUAGES)[number];

const RIGHT_TO_LEFT: ReadonlySet<string> = new Set(['ar', 'he', 'fa']);

// Codes are compared exactly, case included: "pt-br" is not a language.
export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (LANGUAGES as readonly string[]).includes(code);
}

export function directionOf(code: string): 'rtl' | 'ltr' {
  return RIGHT_TO_LEFT.has(code) ? 'rtl' : 'ltr';
}
