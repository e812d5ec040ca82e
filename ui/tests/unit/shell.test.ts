import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../src/bridge';
import { i18nStore } from '../../src/i18n';
import { applyNavigation, createMainStore } from '../../src/shell/mainStore';
import { afterNextPaint, PAINT_WAIT_MS } from '../../src/shell/paint';
import { hasWindowParameter, windowLabel } from '../../src/shell/route';
import { startPage } from '../../src/shell/startup';
import { fail, fakeBackEnd, ok } from './fakeBackEnd';

describe('routing by the window parameter', () => {
  it.each([
    ['', 'main', false],
    ['?window=overlay', 'overlay', true],
    ['?window=toast', 'toast', true],
    ['?window=annotator', 'annotator', true],
    ['?window=', 'main', true],
    ['?window=main', 'main', true],
    ['?window=Overlay', 'main', true],
    ['?window=settings&x=1', 'main', true],
    ['?other=overlay', 'main', false],
  ])('%j builds %s (parameter present: %s)', (search, label, present) => {
    expect(windowLabel(search)).toBe(label);
    expect(hasWindowParameter(search)).toBe(present);
  });
});

describe('main-page navigation', () => {
  it.each([
    ['settings', 'capture', false],
    ['wizard', 'capture', false],
    ['about', 'about', false],
    ['check-updates', 'general', true],
    ['account', 'hosting', false],
    ['nonsense', 'capture', false],
  ])('"%s" leaves category %s, update check %s', (page, category, check) => {
    const store = createMainStore();
    applyNavigation(store, page);
    expect(store.getState()).toMatchObject({ category, autoCheckUpdates: check });
  });

  it('runs one update check per "check-updates" request', () => {
    const store = createMainStore();
    applyNavigation(store, 'check-updates');
    store.getState().consumeAutoCheckUpdates();
    expect(store.getState().autoCheckUpdates).toBe(false);
    store.getState().setCategory('capture');
    applyNavigation(store, 'check-updates');
    expect(store.getState()).toMatchObject({ category: 'general', autoCheckUpdates: true });
  });

  it('keeps a category chosen during the wizard for after it', () => {
    const store = createMainStore();
    applyNavigation(store, 'account');
    expect(store.getState().setupDone).toBe(false);
    store.getState().setSetupDone(true);
    expect(store.getState().category).toBe('hosting');
  });
});

describe('page start-up', () => {
  afterEach(() => {
    installTransport(null);
    i18nStore.setState({ language: 'en' });
    vi.restoreAllMocks();
  });

  it('applies the language before building and follows later changes', async () => {
    fakeBackEnd({ get_language: ok('fr'), 'shell:notify.permission': ok('granted') });
    let builtIn = '';
    await startPage('?window=toast', () => {
      builtIn = i18nStore.getState().language;
    });
    expect(builtIn).toBe('fr');
    (globalThis as { __pn?: { event(n: string, p: unknown): void } }).__pn?.event('language-changed', 'ar');
    expect(i18nStore.getState().language).toBe('ar');
  });

  it('builds in English when get_language fails', async () => {
    const back = fakeBackEnd({ get_language: fail('boom') });
    const built: string[] = [];
    await startPage('?window=overlay', (label) => built.push(label));
    expect(built).toEqual(['overlay']);
    expect(i18nStore.getState().language).toBe('en');
    expect(back.names()).not.toContain('shell:notify.permission');
  });

  it('asks about notifications only without a window parameter', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    let asked = 0;
    const back = fakeBackEnd({
      get_language: ok('en'),
      'shell:notify.permission': () => ok(asked++ === 0 ? 'denied' : 'granted'),
    });
    await startPage('', () => {});
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith('[pixelnook] notification permission:', 'granted'));
    expect(back.argsOf('shell:notify.permission')).toEqual([{}, { request: true }]);

    const quiet = fakeBackEnd({ get_language: ok('en') });
    await startPage('?window=', () => {});
    expect(quiet.names()).toEqual(['get_language']);
  });

  it('warns when the permission check fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakeBackEnd({ 'shell:notify.permission': fail('no notifications') });
    await startPage('', () => {});
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith('[pixelnook] notification permission check failed:', 'no notifications'),
    );
  });
});

describe('waiting for a paint', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // Frames come only when the test runs them.
  function page(visibility: 'visible' | 'hidden') {
    vi.useFakeTimers();
    const frames: Array<() => void> = [];
    vi.stubGlobal('document', { visibilityState: visibility });
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
    let done = false;
    void afterNextPaint().then(() => (done = true));
    const nextFrame = async () => {
      frames.splice(0).forEach((callback) => callback());
      await Promise.resolve();
    };
    return { nextFrame, isDone: () => done };
  }

  it('waits for the frame after the next paint', async () => {
    const { nextFrame, isDone } = page('visible');
    await nextFrame();
    expect(isDone()).toBe(false);
    await nextFrame();
    expect(isDone()).toBe(true);
  });

  it('gives up when no frame comes', async () => {
    const { isDone } = page('visible');
    await vi.advanceTimersByTimeAsync(PAINT_WAIT_MS - 1);
    expect(isDone()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(isDone()).toBe(true);
  });

  it('does not wait on a page that is not shown', async () => {
    const { isDone } = page('hidden');
    await Promise.resolve();
    expect(isDone()).toBe(true);
  });
});
