// Text lookup over a set of catalogues: the current language, then English,
// then the key itself, so a lookup never fails.

export type Catalogue = Readonly<Record<string, unknown>>;
export type Catalogues = Readonly<Record<string, Catalogue | undefined>>;
export type Values = Readonly<Record<string, string | number>>;

function textIn(catalogue: Catalogue | undefined, key: string): string | undefined {
  if (!catalogue || !Object.prototype.hasOwnProperty.call(catalogue, key)) return undefined;
  const text = catalogue[key];
  return typeof text === 'string' ? text : undefined;
}

// Replaces each {name} that has a value. Values go in as plain text and are
// not scanned again, so a value that itself contains braces stays as it is.
export function fillPlaceholders(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translate(catalogues: Catalogues, language: string, key: string, values?: Values): string {
  const text = textIn(catalogues[language], key) ?? textIn(catalogues['en'], key) ?? key;
  return fillPlaceholders(text, values);
}

// Cuts a text to its first `max` characters, counting characters rather than
// UTF-16 units so that no emoji or accented letter is split in half.
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join('');
}
