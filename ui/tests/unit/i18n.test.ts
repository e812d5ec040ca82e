import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage, i18nStore, setCatalogues, t } from '../../src/i18n';
import { bundledCatalogues } from '../../src/i18n/catalogues';
import { cut, fillPlaceholders, translate } from '../../src/i18n/translate';

const fixtures = {
  en: { 'a.hello': 'Hello', 'a.err': 'Error: {msg}', 'a.two': '{count} of {max}', 'a.only_en': 'English only' },
  fr: { 'a.hello': 'Bonjour', 'a.err': 'Erreur : {msg}', 'a.two': '{count} sur {max}', 'a.broken': 42 },
};

describe('text lookup', () => {
  it.each([
    ['fr', 'a.hello', 'Bonjour'],
    ['fr', 'a.only_en', 'English only'],
    ['fr', 'a.missing', 'a.missing'],
    ['fr', 'a.broken', 'a.broken'],
    ['de', 'a.hello', 'Hello'],
    ['en', 'a.hello', 'Hello'],
  ])('%s %s gives %j', (language, key, text) => {
    expect(translate(fixtures, language, key)).toBe(text);
  });

  it('fills placeholders as plain text, once', () => {
    expect(translate(fixtures, 'fr', 'a.err', { msg: '<b>{count}</b>' })).toBe('Erreur : <b>{count}</b>');
    expect(translate(fixtures, 'en', 'a.two', { count: 3, max: 3 })).toBe('3 of 3');
    expect(fillPlaceholders('{a} {b} {a}', { a: 'x' })).toBe('x {b} x');
  });

  it('cuts by characters, not by halves of them', () => {
    expect(cut('abc', 5)).toBe('abc');
    expect(cut('😀😀😀', 2)).toBe('😀😀');
    expect(cut('x'.repeat(300), 200)).toHaveLength(200);
  });
});

describe('applying a language', () => {
  afterEach(() => i18nStore.setState({ language: 'en', catalogues: bundledCatalogues }));

  function fakeRoot() {
    const attrs: Record<string, string> = {};
    return { attrs, setAttribute: (n: string, v: string) => void (attrs[n] = v) };
  }

  it.each([
    ['ar', 'rtl'],
    ['he', 'rtl'],
    ['fa', 'rtl'],
    ['fr', 'ltr'],
    ['zh-TW', 'ltr'],
  ])('%s sets lang and dir %s', (code, dir) => {
    const root = fakeRoot();
    expect(applyLanguage(code, root)).toBe(true);
    expect(root.attrs).toEqual({ lang: code, dir });
  });

  it('ignores codes that are not languages, case included', () => {
    const root = fakeRoot();
    applyLanguage('fr', root);
    for (const bad of ['pt-br', 'xx', '', null, 7]) expect(applyLanguage(bad, root)).toBe(false);
    expect(root.attrs).toEqual({ lang: 'fr', dir: 'ltr' });
    expect(i18nStore.getState().language).toBe('fr');
  });

  it('switches the texts, falling back to English', () => {
    setCatalogues(fixtures);
    applyLanguage('fr', null);
    expect(t('a.hello')).toBe('Bonjour');
    expect(t('a.only_en')).toBe('English only');
    applyLanguage('ar', null);
    expect(t('a.hello')).toBe('Hello');
  });
});

describe('the bundled catalogues', () => {
  const localesDir = join(__dirname, '../../../locales');
  const en = JSON.parse(readFileSync(join(localesDir, 'en.json'), 'utf8')) as Record<string, string>;

  it('are the shared files, one per language file', () => {
    const files = readdirSync(localesDir).filter((f) => f.endsWith('.json'));
    expect(Object.keys(bundledCatalogues).sort()).toEqual(files.map((f) => f.replace(/\.json$/, '')).sort());
    expect(bundledCatalogues.en).toEqual(en);
  });

  it('hold every key the screens use', () => {
    const used = new Set<string>();
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        // The bridge names shell operations such as "notify.permission", not texts.
        else if (/\.tsx?$/.test(entry.name) && entry.name !== 'bridge.ts') {
          const source = readFileSync(path, 'utf8');
          for (const m of source.matchAll(/['"]((?:overlay|uploader|wizard|notify|settings|annotator|history|account|about|updater)\.[a-z_.]+)['"]/g)) {
            used.add(m[1]!);
          }
        }
      }
    };
    walk(join(__dirname, '../../src'));
    expect(used.size).toBeGreaterThan(40);
    expect([...used].filter((key) => !(key in en))).toEqual([]);
  });
});
