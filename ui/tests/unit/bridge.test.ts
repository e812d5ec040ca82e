import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  emit,
  errorText,
  holdEvents,
  installTransport,
  invoke,
  listen,
  releaseEvents,
  shell,
  type CallMessage,
} from '../../src/bridge';

type Root = {
  webkit?: { messageHandlers: { pn: { postMessage(m: unknown): unknown } } };
  __pn?: { event(name: string, payload: unknown): void };
};
const root = globalThis as unknown as Root;

afterEach(() => {
  delete root.webkit;
  installTransport(null);
});

describe('bridge over the web view message handler', () => {
  it('sends one numbered message per call and settles with the reply', async () => {
    const sent: CallMessage[] = [];
    root.webkit = {
      messageHandlers: {
        pn: {
          postMessage: (m) => {
            sent.push(m as CallMessage);
            const msg = m as CallMessage;
            if (msg.name === 'capture_region') return Promise.resolve({ ok: true, value: '/c/cap-1.png' });
            if (msg.name === 'window.position') return Promise.resolve({ ok: true, value: { x: 5, y: 6, scale: 2 } });
            return Promise.resolve({ ok: false, error: 'relay_daily_limit' });
          },
        },
      },
    };
    await expect(invoke('capture_region', { x: 1, y: 2, width: 30, height: 40 })).resolves.toBe('/c/cap-1.png');
    await expect(invoke('upload_screenshot', { imagePath: 'p' })).rejects.toBe('relay_daily_limit');
    await expect(shell.position()).resolves.toEqual({ x: 5, y: 6, scale: 2 });
    await expect(emit('annotator-load', { path: 'p' })).rejects.toBe('relay_daily_limit');
    expect(sent.map(({ id: _id, ...rest }) => rest)).toEqual([
      { window: 'main', kind: 'invoke', name: 'capture_region', args: { x: 1, y: 2, width: 30, height: 40 } },
      { window: 'main', kind: 'invoke', name: 'upload_screenshot', args: { imagePath: 'p' } },
      { window: 'main', kind: 'shell', name: 'window.position', args: {} },
      { window: 'main', kind: 'emit', name: 'annotator-load', args: { event: 'annotator-load', payload: { path: 'p' } } },
    ]);
    const ids = sent.map((m) => m.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('turns a rejected handler promise into its message', async () => {
    root.webkit = { messageHandlers: { pn: { postMessage: () => Promise.reject(new Error('view gone')) } } };
    await expect(invoke('get_config')).rejects.toBe('view gone');
  });

  it('rejects replies that are not replies', async () => {
    root.webkit = { messageHandlers: { pn: { postMessage: () => Promise.resolve(42) } } };
    await expect(invoke('get_config')).rejects.toBe('malformed reply to get_config');
  });

  it('rejects clearly without a back end', async () => {
    await expect(invoke('get_config')).rejects.toMatch(/no back end/);
  });

  it('treats a position without coordinates as a failure', async () => {
    installTransport(async () => ({ ok: true, value: null }));
    await expect(shell.position()).rejects.toBe('window position unavailable');
  });

  it('prefers an installed transport', async () => {
    root.webkit = { messageHandlers: { pn: { postMessage: () => Promise.resolve({ ok: true, value: 'webkit' }) } } };
    installTransport(async () => ({ ok: true, value: 'fake' }));
    await expect(invoke('get_language')).resolves.toBe('fake');
  });
});

describe('events from the back end', () => {
  it('reaches every subscriber until it unlistens, even past a throwing one', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = listen('toast-state', (p) => a.push(p));
    const stopThrow = listen('toast-state', () => {
      throw new Error('bad handler');
    });
    const stopB = listen('toast-state', (p) => b.push(p));
    root.__pn?.event('toast-state', 'copied');
    stopA();
    root.__pn?.event('toast-state', 'uploading');
    root.__pn?.event('navigate', 'about');
    stopB();
    stopThrow();
    root.__pn?.event('toast-state', 'deleted');
    expect(a).toEqual(['copied']);
    expect(b).toEqual(['copied', 'uploading']);
  });
});

describe('events while the page starts', () => {
  it('waits until released, then arrives in order; later events go straight through', () => {
    const seen: unknown[] = [];
    holdEvents();
    root.__pn?.event('trigger-screenshot', 1);
    root.__pn?.event('trigger-screenshot', 2);
    const stop = listen('trigger-screenshot', (p) => seen.push(p));
    expect(seen).toEqual([]);
    releaseEvents();
    expect(seen).toEqual([1, 2]);
    root.__pn?.event('trigger-screenshot', 3);
    expect(seen).toEqual([1, 2, 3]);
    stop();
  });

  it('keeps only the newest 64 while held', () => {
    const seen: number[] = [];
    const stop = listen<number>('n', (p) => seen.push(p));
    holdEvents();
    for (let i = 0; i < 70; i++) root.__pn?.event('n', i);
    releaseEvents();
    stop();
    expect(seen).toEqual(Array.from({ length: 64 }, (_, i) => i + 6));
  });
});

describe('error text', () => {
  it.each([
    [new Error('disk full'), 'disk full'],
    ['relay_unreachable', 'relay_unreachable'],
    [{ message: 'from an object' }, 'from an object'],
    [42, '42'],
  ])('%j reads as %j', (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
