import { afterEach, describe, expect, it } from 'vitest';
import { installTransport } from '../../src/bridge';
import { createHistory } from '../../src/settings/historyController';
import {
  actionErrorKey,
  canKeepMore,
  endsIn,
  formatDate,
  formatEnds,
  largeImageAddress,
  readHistoryList,
  type HistoryEntry,
} from '../../src/settings/historyList';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

afterEach(() => installTransport(null));

const NOW = Date.UTC(2025, 2, 7, 12, 0, 0);
const HOUR = 3_600_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();

function link(change: Partial<HistoryEntry> = {}): HistoryEntry {
  return { id: 'a1', url: 'https://hosting.example/c/a1', thumbnail: null, created_at: at(0), expires_at: null, kept: false, ...change };
}

describe('the end of a link', () => {
  it.each([
    [5 * HOUR, 5, 'hour'],
    [48 * HOUR, 48, 'hour'],
    [48.4 * HOUR, 48, 'hour'],
    [49 * HOUR, 2, 'day'],
    [60 * HOUR, 3, 'day'],
    [30 * 24 * HOUR, 30, 'day'],
    [20 * 60_000, 1, 'hour'],
    [-5 * 60_000, 1, 'hour'],
    [-3 * 24 * HOUR, 1, 'hour'],
  ] as const)('%d ms ahead is %d %s', (ahead, value, unit) => {
    expect(endsIn(at(ahead), NOW)).toEqual({ value, unit });
  });

  it('is written in the page language, always with numbers, and a text that is no date stays as it came', () => {
    expect(formatEnds(at(HOUR), NOW, 'en')).toBe('in 1 hour');
    expect(formatEnds(at(72 * HOUR), NOW, 'en')).toBe('in 3 days');
    expect(formatEnds(at(24 * HOUR), NOW, 'fr')).toBe('dans 24 heures');
    expect(formatEnds(at(49 * HOUR), NOW, 'de')).toBe('in 2 Tagen');
    expect(formatEnds('soon', NOW, 'en')).toBe('soon');
    expect(formatDate('2025-03-07T14:05:09Z', 'de')).toMatch(/^07\.03\.2025, \d\d:05$/);
    expect(formatDate('yesterday', 'en')).toBe('yesterday');
  });
});

describe('figures in every language', () => {
  // Arabic-Indic (U+0660–0669) and Persian (U+06F0–06F9) digits.
  const EASTERN = /[\u0660-\u0669\u06F0-\u06F9]/;

  it.each(['ar', 'fa', 'he', 'hi', 'en'])('%s writes dates and ends with the digits 0-9', (language) => {
    const date = formatDate('2025-03-07T14:05:09Z', language);
    const ends = formatEnds(at(72 * HOUR), NOW, language);
    expect(date).not.toMatch(EASTERN);
    expect(ends).not.toMatch(EASTERN);
    expect(date).toMatch(/\d/);
    expect(ends).toMatch(/3/);
  });
});

describe('the large view address', () => {
  it.each([
    ['https://h.example/c/a1', 'https://h.example/c/a1', 'https://h.example/c/a1'],
    ['https://lh3.googleusercontent.com/abc=s220', 'x', 'https://lh3.googleusercontent.com/abc=s2400'],
    ['https://lh3.googleusercontent.com/abc=s2400', 'x', 'https://lh3.googleusercontent.com/abc=s2400'],
    ['https://lh3.googleusercontent.com/abc=s220-c', 'x', 'https://lh3.googleusercontent.com/abc=s220-c'],
    ['https://lh3.googleusercontent.com/abc=w220', 'x', 'https://lh3.googleusercontent.com/abc=w220'],
    ['https://lh3.googleusercontent.com/abc=s', 'x', 'https://lh3.googleusercontent.com/abc=s'],
  ])('%s (link %s) shows %s', (thumbnail, url, shown) => {
    expect(largeImageAddress(link({ thumbnail, url }))).toBe(shown);
  });

  it('is none without a thumbnail', () => {
    expect(largeImageAddress(link())).toBeNull();
  });
});

describe('reading the history answer', () => {
  it('keeps the links in order, leaves out what is no link, and reads the keep limit', () => {
    const good = { id: 'b2', url: 'u', thumbnail: 't', created_at: 'c', expires_at: 'e', kept: true };
    const answer = readHistoryList({
      entries: [good, { ...good, id: 7 }, null, { ...good, id: 'c3', thumbnail: '', expires_at: null, kept: 'yes' }, { ...good, url: undefined }],
      max_kept: 6,
    });
    expect(answer).toEqual({
      entries: [good, { ...good, id: 'c3', thumbnail: null, expires_at: null, kept: false }],
      max_kept: 6,
    });
    expect(readHistoryList({ entries: [], max_kept: null })!.max_kept).toBeNull();
    for (const odd of [-1, 2.5, '6', undefined]) expect(readHistoryList({ entries: [], max_kept: odd })!.max_kept).toBe(0);
    for (const notAList of [null, [], { entries: {} }, 'x']) expect(readHistoryList(notAList)).toBeNull();
  });

  it('allows another kept link below the limit, always on Drive, never where keeping is off', () => {
    const kept = (n: number) => Array.from({ length: n }, (_, i) => link({ id: `k${i}`, kept: true }));
    expect(canKeepMore({ entries: kept(5), max_kept: 6 })).toBe(true);
    expect(canKeepMore({ entries: kept(6), max_kept: 6 })).toBe(false);
    expect(canKeepMore({ entries: kept(40), max_kept: null })).toBe(true);
    expect(canKeepMore({ entries: [], max_kept: 0 })).toBe(false);
  });

  it('maps action errors', () => {
    expect(actionErrorKey('relay_pin_limit')).toBe('history.error.pin_limit');
    expect(actionErrorKey('relay_unreachable')).toBe('uploader.error.unreachable');
    expect(actionErrorKey('Drive delete failed (404 Not Found)')).toBe('history.error.action');
  });
});

describe('the history controller', () => {
  it('lets only the latest load change the list and counts ends from when it loaded', async () => {
    const first = held();
    const second = held();
    const answers = [first, second];
    fakeBackEnd({ get_history: () => answers.shift()!.answer() });
    let clock = NOW;
    const history = createHistory(() => clock);
    const a = history.load();
    const b = history.load();
    clock = NOW + HOUR;
    second.settle(ok({ entries: [link({ id: 'new' })], max_kept: 0 }));
    await b;
    first.settle(ok({ entries: [link({ id: 'old' })], max_kept: 0 }));
    await a;
    expect(history.store.getState().list!.entries.map((e) => e.id)).toEqual(['new']);
    expect(history.store.getState().loadedAt).toBe(NOW + HOUR);
  });

  it('reloads after a keep only when the host took it, and keeps a failed delete’s row', async () => {
    const back = fakeBackEnd({
      get_history: ok({ entries: [link(), link({ id: 'b2' })], max_kept: 6 }),
      set_capture_kept: fail('relay_pin_limit'),
      delete_capture: fail('relay_unreachable'),
    });
    const history = createHistory();
    await history.load();
    const [a, b] = history.store.getState().list!.entries;
    await history.toggleKept(a!);
    expect(back.names()).toEqual(['get_history', 'set_capture_kept']);
    expect(back.argsOf('set_capture_kept')).toEqual([{ id: 'a1', kept: true }]);
    expect(history.store.getState()).toMatchObject({ actionError: 'relay_pin_limit', busyId: null });

    await history.pressDelete(b!);
    expect(history.store.getState().armedId).toBe('b2');
    await history.pressDelete(b!);
    expect(history.store.getState()).toMatchObject({ actionError: 'relay_unreachable', busyId: null, armedId: null });
    expect(history.store.getState().list!.entries).toHaveLength(2);

    back.answers.delete_capture = ok();
    back.answers.set_capture_kept = ok();
    await history.pressDelete(b!);
    await history.pressDelete(b!);
    expect(history.store.getState().list!.entries.map((e) => e.id)).toEqual(['a1']);
    await history.toggleKept(a!);
    expect(back.names().filter((n) => n === 'get_history')).toHaveLength(2);
    expect(history.store.getState().actionError).toBeNull();
    history.dispose();
  });
});
