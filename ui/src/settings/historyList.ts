// The link list of the History section as get_history answers it, and the
// texts made from it: dates in the page language, the relative end, the keep
// line and the address of the large view.

import { FIGURES } from '../i18n/languages';

export interface HistoryEntry {
  id: string;
  url: string;
  thumbnail: string | null;
  created_at: string;
  expires_at: string | null;
  kept: boolean;
}

export interface HistoryList {
  entries: HistoryEntry[];
  // How many links may be kept at once: null means no limit (Google Drive),
  // 0 means the host offers no keeping.
  max_kept: number | null;
  // Signed in to the hosting service: the links made before, still the
  // guest's. Absent when there are none.
  guest_entries?: HistoryEntry[];
}

const HOUR_MS = 3_600_000;
// Up to this many hours the end is told in hours, beyond it in days.
const MAX_HOURS_SHOWN = 48;
// The size the large view asks for from a size-tagged thumbnail address.
const LARGE_SIZE = 2400;

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function readEntry(value: unknown): HistoryEntry | null {
  if (!isObject(value)) return null;
  const { id, url, thumbnail, created_at, expires_at, kept } = value;
  if (typeof id !== 'string' || id === '' || typeof url !== 'string' || typeof created_at !== 'string') return null;
  return {
    id,
    url,
    thumbnail: typeof thumbnail === 'string' && thumbnail !== '' ? thumbnail : null,
    created_at,
    expires_at: typeof expires_at === 'string' && expires_at !== '' ? expires_at : null,
    kept: kept === true,
  };
}

// Reads get_history's answer. Entries that are not links are left out rather
// than failing the whole list; an answer that is no list at all gives null.
export function readHistoryList(value: unknown): HistoryList | null {
  if (!isObject(value) || !Array.isArray(value.entries)) return null;
  const readEntries = (list: unknown[]) => list.map(readEntry).filter((e): e is HistoryEntry => e !== null);
  const entries = readEntries(value.entries);
  const max = value.max_kept;
  const max_kept = typeof max === 'number' && Number.isInteger(max) && max >= 0 ? max : max === null ? null : 0;
  const guest_entries = Array.isArray(value.guest_entries) ? readEntries(value.guest_entries) : [];
  return guest_entries.length > 0 ? { entries, max_kept, guest_entries } : { entries, max_kept };
}

export function keptCount(list: HistoryList): number {
  return list.entries.reduce((n, e) => n + (e.kept ? 1 : 0), 0);
}

// Whether another link may be kept: always without a limit, never when the
// host offers no keeping.
export function canKeepMore(list: HistoryList): boolean {
  if (list.max_kept === null) return true;
  return keptCount(list) < list.max_kept;
}

// The end of a link as a whole number of hours from `now`, at least 1, or of
// days beyond 48 hours.
export function endsIn(expiresAt: string, now: number): { value: number; unit: 'hour' | 'day' } | null {
  const end = Date.parse(expiresAt);
  if (Number.isNaN(end)) return null;
  const hours = Math.max(1, Math.round((end - now) / HOUR_MS));
  if (hours > MAX_HOURS_SHOWN) return { value: Math.round(hours / 24), unit: 'day' };
  return { value: hours, unit: 'hour' };
}

// Formatters are costly to make and a list may hold hundreds of rows, so one
// of each kind is kept per language.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();

function dateFormat(language: string): Intl.DateTimeFormat {
  let format = dateFormats.get(language);
  if (!format) {
    format = new Intl.DateTimeFormat(language, { ...FIGURES, dateStyle: 'medium', timeStyle: 'short' });
    dateFormats.set(language, format);
  }
  return format;
}

function relativeFormat(language: string): Intl.RelativeTimeFormat {
  let format = relativeFormats.get(language);
  if (!format) {
    format = new Intl.RelativeTimeFormat(language, { ...FIGURES, numeric: 'always' });
    relativeFormats.set(language, format);
  }
  return format;
}

// A creation date with a medium date and a short time in the page language;
// a text that is no date is shown as it came.
export function formatDate(text: string, language: string): string {
  const at = Date.parse(text);
  return Number.isNaN(at) ? text : dateFormat(language).format(at);
}

// "in 5 hours", "in 3 days" in the page language, always with numbers.
export function formatEnds(expiresAt: string, now: number, language: string): string {
  const ends = endsIn(expiresAt, now);
  return ends ? relativeFormat(language).format(ends.value, ends.unit) : expiresAt;
}

// The picture the large view shows: the link itself when the thumbnail is the
// link, a 2400-pixel version of a size-tagged thumbnail, else the thumbnail.
export function largeImageAddress(entry: HistoryEntry): string | null {
  const { thumbnail, url } = entry;
  if (thumbnail === null) return null;
  if (thumbnail === url) return url;
  if (/=s\d+$/.test(thumbnail)) return thumbnail.replace(/=s\d+$/, `=s${LARGE_SIZE}`);
  return thumbnail;
}

// The texts of a failed Keep, Delete or Copy.
export function actionErrorKey(error: string): string {
  switch (error) {
    case 'relay_pin_limit':
      return 'history.error.pin_limit';
    case 'relay_unreachable':
      return 'uploader.error.unreachable';
    default:
      return 'history.error.action';
  }
}
