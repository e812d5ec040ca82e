import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../src/bridge';
import { choiceToRemember, openingMode, parseTrigger, type Trigger } from '../../src/overlay/choice';
import { createOverlay, LIVE_SCREEN_NEEDED, SETTLE_MS } from '../../src/overlay/controller';
import { createHeldKeys } from '../../src/overlay/heldKeys';
import { promptPlacement, regionFromDrag, toPhysical } from '../../src/overlay/region';
import { uploadErrorMessage, UPLOAD_ERROR_KEYS } from '../../src/overlay/uploadErrors';
import { fail, fakeBackEnd, held, ok, type Answer } from './fakeBackEnd';

const PATH = '/cache/com.pixelnook.app/captures/cap-1.png';
const LINK = 'https://pixelnook.example/abc.png';

const happy: Record<string, Answer> = {
  hide_toast: ok(false),
  'shell:window.position': ok({ x: 0, y: 0, scale: 1 }),
  capture_region: ok(PATH),
  capture_full_screen: ok(PATH),
  capture_window: ok(PATH),
  capture_at_cursor: ok(PATH),
  capture_active_window: ok(PATH),
  upload_screenshot: ok(LINK),
  show_toast: ok(true),
  list_windows: ok([
    { id: 7, title: 'Editor', app_name: 'code', width: 800, height: 600 },
    { id: 9, title: '', app_name: '', width: 10, height: 20 },
  ]),
};

function setup(answers: Record<string, Answer> = {}) {
  const back = fakeBackEnd({ ...happy, ...answers });
  const overlay = createOverlay();
  const state = () => overlay.store.getState();
  return { back, overlay, state };
}

const settle = () => vi.runAllTimersAsync();

async function trigger(overlay: ReturnType<typeof createOverlay>, payload: Partial<Trigger> = {}) {
  void overlay.onTrigger({ mode: 'ask', after: 'ask', last_mode: null, last_after: null, ...payload });
  await settle();
}

async function drag(overlay: ReturnType<typeof createOverlay>, x0: number, y0: number, x1: number, y1: number) {
  overlay.pointerDown({ x: x0, y: y0 });
  overlay.pointerMove({ x: (x0 + x1) / 2, y: (y0 + y1) / 2 });
  void overlay.pointerUp({ x: x1, y: y1 });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  installTransport(null);
});

describe('held keys', () => {
  it('ignores the repeats of a key held here, but not a press whose release went to another window', () => {
    const keys = createHeldKeys();
    // Each step: [what happens, code, marked repeat, counts as a new press].
    const steps: [string, string, boolean, boolean | null][] = [
      ['press', 'Escape', false, true],
      ['press', 'Escape', true, false],
      ['release', 'Escape', false, null],
      ['press', 'Escape', true, true],
      // The overlay hides on this press; its release goes elsewhere.
      ['forget', '', false, null],
      ['press', 'Escape', true, true],
      ['press', 'KeyS', true, true],
      ['press', 'KeyS', true, false],
    ];
    for (const [step, code, repeat, expected] of steps) {
      if (step === 'press') expect(keys.press(code, repeat)).toBe(expected);
      else if (step === 'release') keys.release(code);
      else keys.forget();
    }
  });
});

describe('region maths', () => {
  it('spans a drag in any direction, rounded', () => {
    expect(regionFromDrag({ x: 110.6, y: 50.2 }, { x: 10.4, y: 250.7 })).toEqual({ x: 10, y: 50, width: 100, height: 201 });
  });

  it.each([
    ['scale 1 at the origin', { x: 0, y: 0 }, 1, { x: 100, y: 120, width: 300, height: 200 }],
    ['scale 1 on a second monitor', { x: 1920, y: 0 }, 1, { x: 2020, y: 120, width: 300, height: 200 }],
    ['scale 2', { x: 0, y: 0 }, 2, { x: 200, y: 240, width: 600, height: 400 }],
    ['scale 2 left of the primary', { x: -2560, y: 200 }, 2, { x: -2360, y: 440, width: 600, height: 400 }],
    ['scale 1.25', { x: 0, y: 0 }, 1.25, { x: 125, y: 150, width: 375, height: 250 }],
  ])('%s', (_name, origin, scale, expected) => {
    expect(toPhysical({ x: 100, y: 120, width: 300, height: 200 }, origin, scale)).toEqual(expected);
  });

  // A 1920 × 1080 page and a 380 × 170 card.
  it.each([
    ['under a selection with room below it', { x: 400, y: 300, width: 600, height: 400 }, { x: 510, y: 744 }],
    ['over a selection near the bottom', { x: 400, y: 800, width: 600, height: 200 }, { x: 510, y: 614 }],
    ['right of a selection as tall as the page', { x: 400, y: 50, width: 600, height: 1000 }, { x: 1016, y: 465 }],
    ['left of a tall selection at the right edge', { x: 1500, y: 50, width: 400, height: 1000 }, { x: 1104, y: 465 }],
    ['in the middle over a selection of the whole page', { x: 0, y: 0, width: 1920, height: 1080 }, { x: 770, y: 455 }],
    ['in the middle without a selection', null, { x: 770, y: 455 }],
    ['inside the page under a selection at its left edge', { x: 0, y: 300, width: 100, height: 100 }, { x: 16, y: 444 }],
  ])('the prompt goes %s', (_name, selection, expected) => {
    expect(promptPlacement(selection, { width: 1920, height: 1080 }, { width: 380, height: 170 })).toEqual(expected);
  });

  it('keeps adjacent regions touching at fractional scales', () => {
    const a = toPhysical({ x: 0, y: 0, width: 11, height: 11 }, { x: 0, y: 0 }, 1.5);
    const b = toPhysical({ x: 11, y: 0, width: 11, height: 11 }, { x: 0, y: 0 }, 1.5);
    expect(a.x + a.width).toBe(b.x);
  });
});

describe('remembered choice', () => {
  const t = (mode: Trigger['mode'], after: Trigger['after']): Trigger => ({ mode, after, last_mode: null, last_after: null });
  it.each([
    [t('ask', 'ask'), 'window', 'edit', { mode: 'window', after: 'edit' }],
    [t('ask', 'share'), 'region', 'save', { mode: 'region', after: null }],
    [t('region', 'ask'), 'region', 'save', { mode: null, after: 'save' }],
    [t('region', 'share'), 'region', 'save', null],
    [t('full_screen', 'annotate'), 'region', 'edit', null],
  ] as const)('%j used %s then %s remembers %j', (trigger, used, action, expected) => {
    expect(choiceToRemember(trigger, used, action)).toEqual(expected);
  });

  it.each([
    [{ mode: 'ask', last_mode: 'window' }, 'window'],
    [{ mode: 'ask', last_mode: null }, 'region'],
    [{ mode: 'region', last_mode: 'window' }, 'region'],
    [{ mode: 'bogus', last_mode: 'fullScreen' }, 'fullScreen'],
  ])('trigger %j opens in %s', (payload, mode) => {
    expect(openingMode(parseTrigger(payload))).toBe(mode);
  });
});

describe('upload error texts', () => {
  const en = (key: string) => `<${key}>`;
  it.each(Object.entries(UPLOAD_ERROR_KEYS))('%s is shown as %s', (code, key) => {
    expect(uploadErrorMessage(code, en)).toBe(`<${key}>`);
  });
  it('shows other errors raw, cut to 200 characters', () => {
    expect(uploadErrorMessage('disk full', en)).toBe('disk full');
    expect(uploadErrorMessage('relay_pin_limit', en)).toBe('relay_pin_limit');
    expect(uploadErrorMessage('toString', en)).toBe('toString');
    expect(uploadErrorMessage('é'.repeat(250), en)).toBe('é'.repeat(200));
  });
});

describe('starting a capture', () => {
  it('opens in region mode, shown and focused', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay);
    // The picture of the desktop is made ready before the window appears.
    expect(back.names()).toEqual(['hide_toast', 'shell:window.backdrop', 'shell:window.show', 'shell:window.focus']);
    expect(state()).toMatchObject({ phase: 'selecting', mode: 'region', busy: false, preferred: 'save' });
  });

  it('opens the window picker when the remembered mode is window', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay, { last_mode: 'window', last_after: 'edit' });
    expect(back.names()).toContain('list_windows');
    expect(state().mode).toBe('window');
    expect(state().preferred).toBe('edit');
    expect(state().windows).toEqual([
      { id: 7, title: 'Editor', app_name: 'code', width: 800, height: 600 },
      { id: 9, title: '', app_name: '', width: 10, height: 20 },
    ]);
  });

  it('waits for a visible toast to go before showing', async () => {
    const { back, overlay } = setup({ hide_toast: ok(true) });
    void overlay.onTrigger({ mode: 'ask', after: 'ask' });
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
    expect(back.names()).toEqual(['hide_toast']);
    await vi.advanceTimersByTimeAsync(1);
    expect(back.names()).toEqual(['hide_toast', 'shell:window.backdrop', 'shell:window.show', 'shell:window.focus']);
  });

  it('logs a window that cannot be opened', async () => {
    const { back, overlay } = setup({ 'shell:window.show': fail('no display') });
    await trigger(overlay);
    expect(back.logs()).toContain('[overlay] could not open: no display');
  });

  it('captures the screen under the pointer directly', async () => {
    const { back, overlay } = setup();
    await trigger(overlay, { mode: 'full_screen' });
    // The window appears only for the prompt, after the capture.
    expect(back.names()).toEqual([
      'hide_toast',
      'capture_at_cursor',
      'shell:window.backdrop',
      'shell:window.show',
      'shell:window.focus',
    ]);
    expect(back.logs()).toContain('[overlay] capture_at_cursor');
  });

  it('lets the user pick a window when none is active', async () => {
    const { back, overlay, state } = setup({ capture_active_window: fail('capture failed: no_active_window') });
    await trigger(overlay, { mode: 'active_window' });
    expect(state()).toMatchObject({ mode: 'window', busy: false, phase: 'selecting' });
    expect(back.names()).toEqual([
      'hide_toast',
      'capture_active_window',
      'list_windows',
      'shell:window.backdrop',
      'shell:window.show',
      'shell:window.focus',
    ]);
  });

  it('drops a trigger while a prompt is open', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay);
    await drag(overlay, 10, 10, 110, 110);
    expect(state().phase).toBe('prompting');
    const before = back.calls.length;
    await trigger(overlay, { mode: 'full_screen' });
    expect(back.calls.length).toBe(before);
    expect(state().phase).toBe('prompting');
  });
});

describe('region selection', () => {
  it('without a picture of the desktop, hides, settles, then captures the physical rectangle', async () => {
    const { back, overlay } = setup({ 'shell:window.position': ok({ x: 1920, y: 0, scale: 2 }) });
    await trigger(overlay);
    overlay.pointerDown({ x: 100.4, y: 120 });
    void overlay.pointerUp({ x: 400.2, y: 320.6 });
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
    expect(back.names()).not.toContain('capture_region');
    expect(back.names().slice(-2)).toEqual(['shell:window.position', 'shell:window.hide']);
    await settle();
    expect(back.argsOf('capture_region')).toEqual([{ x: 2120, y: 240, width: 600, height: 402 }]);
    expect(back.logs()).toEqual(
      expect.arrayContaining([
        '[overlay] capture_region x=2120 y=240 w=600 h=402',
        `[overlay] captured to: ${PATH}`,
      ]),
    );
  });

  it.each([
    [9, 200],
    [200, 9],
    [0, 0],
  ])('a %i × %i drag captures nothing and stays open', async (w, h) => {
    const { back, overlay, state } = setup();
    await trigger(overlay);
    await drag(overlay, 50, 50, 50 + w, 50 + h);
    expect(back.names()).not.toContain('capture_region');
    expect(back.names()).not.toContain('shell:window.hide');
    expect(state()).toMatchObject({ busy: false, phase: 'selecting', dragStart: null });
  });

  it('ignores a second release while capturing', async () => {
    const { back, overlay } = setup();
    await trigger(overlay);
    overlay.pointerDown({ x: 0, y: 0 });
    void overlay.pointerUp({ x: 50, y: 50 });
    overlay.pointerDown({ x: 0, y: 0 });
    void overlay.pointerUp({ x: 60, y: 60 });
    await settle();
    expect(back.argsOf('capture_region')).toHaveLength(1);
  });

  it('uses the page pixel ratio when the shell gives no scale', async () => {
    const { back, overlay } = setup({ 'shell:window.position': ok({ x: 10, y: 20 }) });
    vi.stubGlobal('devicePixelRatio', 2);
    await trigger(overlay);
    await drag(overlay, 0, 0, 20, 20);
    vi.unstubAllGlobals();
    expect(back.argsOf('capture_region')).toEqual([{ x: 10, y: 20, width: 40, height: 40 }]);
  });

  it('does not capture when the window position is unknown', async () => {
    const { back, overlay, state } = setup({ 'shell:window.position': fail('no such window') });
    await trigger(overlay);
    await drag(overlay, 0, 0, 20, 20);
    expect(back.names()).not.toContain('capture_region');
    expect(back.argsOf('shell:notify')).toEqual([{ title: 'PixelNook · Error', body: 'no such window' }]);
    expect(state().busy).toBe(false);
  });
});

// The back end holds the picture of the desktop that the page shows, as the
// desktop program always does: captures are cut from it without hiding.
describe('with the picture of the desktop', () => {
  class FakeImage {
    alt = '';
    draggable = true;
    src = '';
    getAttribute(name: string) {
      return name === 'src' ? this.src : null;
    }
    decode() {
      return Promise.resolve();
    }
  }

  function withPicture(answers: Record<string, Answer> = {}) {
    vi.stubGlobal('location', new URL('pixelnook://app/index.html?window=overlay'));
    vi.stubGlobal('Image', FakeImage);
    return setup({ 'shell:window.backdrop': ok('pixelnook://app/backdrop/overlay?n=1'), ...answers });
  }

  const shows = (names: string[]) => names.filter((n) => n === 'shell:window.show').length;

  it('a region: the prompt shows at once with the selection, the window never hides', async () => {
    const capture = held();
    const { back, overlay, state } = withPicture({
      'shell:window.position': ok({ x: 1920, y: 0, scale: 2 }),
      capture_region: capture.answer,
    });
    await trigger(overlay);
    await drag(overlay, 10, 20, 110, 220);
    expect(state()).toMatchObject({
      phase: 'prompting',
      busy: true,
      pending: null,
      selection: { x: 10, y: 20, width: 100, height: 200 },
    });
    expect(back.argsOf('capture_region')).toEqual([{ x: 1940, y: 40, width: 200, height: 400 }]);
    capture.settle(ok(PATH));
    await settle();
    expect(state().pending).toBe(PATH);
    expect(back.logs()).toContain(`[overlay] captured to: ${PATH}`);
    expect(back.names()).not.toContain('shell:window.hide');
    expect(shows(back.names())).toBe(1);
  });

  it.each([
    ['e', 'emit:annotator-load'],
    ['s', 'upload_screenshot'],
    ['Enter', 'upload_screenshot'],
    ['Escape', 'discard_capture'],
  ])('%s pressed before the capture is written acts on it once it is, and only once', async (key, expected) => {
    const capture = held();
    const { back, overlay, state } = withPicture({ capture_region: capture.answer });
    await trigger(overlay);
    await drag(overlay, 10, 10, 110, 110);
    overlay.key({ key });
    // A second answer counts for nothing.
    overlay.key({ key: 'e' });
    overlay.key({ key: 's' });
    await settle();
    expect(back.names().filter((n) => ['emit:annotator-load', 'upload_screenshot', 'discard_capture'].includes(n))).toEqual([]);
    capture.settle(ok(PATH));
    await settle();
    expect(back.names().filter((n) => ['emit:annotator-load', 'upload_screenshot', 'discard_capture'].includes(n))).toEqual([
      expected,
    ]);
    const args = back.argsOf(expected)[0]!;
    expect(JSON.stringify(args)).toContain(PATH);
    expect(state()).toMatchObject({ phase: 'selecting', busy: false, selection: null });
  });

  it('a capture that fails under the prompt ends it with a notification, unless it was cancelled', async () => {
    for (const cancelled of [false, true]) {
      const capture = held();
      const { back, overlay, state } = withPicture({ capture_region: capture.answer });
      await trigger(overlay);
      await drag(overlay, 10, 10, 110, 110);
      if (cancelled) overlay.key({ key: 'Escape' });
      capture.settle(fail('disk full'));
      await settle();
      expect(back.logs()).toContain('[overlay] capture FAILED: disk full');
      expect(back.argsOf('shell:notify')).toEqual(cancelled ? [] : [{ title: 'PixelNook · Error', body: 'disk full' }]);
      expect(back.names().at(-1)).toBe('shell:window.hide');
      expect(state()).toMatchObject({ phase: 'selecting', busy: false });
    }
  });

  it('full-screen mode: Enter captures the screen, which the prompt keeps in view', async () => {
    const { back, overlay, state } = withPicture({ 'shell:window.position': ok({ x: 1920, y: 0, scale: 1 }) });
    await trigger(overlay);
    expect(overlay.key({ key: 'Enter' })).toBe(false);
    expect(overlay.key({ key: 'f' })).toBe(true);
    expect(overlay.key({ key: 'Enter' })).toBe(true);
    await settle();
    expect(back.argsOf('capture_full_screen')).toEqual([{ x: 1920, y: 0 }]);
    expect(state()).toMatchObject({ phase: 'prompting', selection: 'screen', pending: PATH, usedMode: 'fullScreen' });
    expect(back.names()).not.toContain('shell:window.hide');
  });

  it.each([
    ['shown whole in the picture is cut from it', [ok(PATH)], ['capture_window']],
    [
      'that the picture cannot show whole is read from the live desktop',
      [fail(LIVE_SCREEN_NEEDED), ok(PATH)],
      ['capture_window', 'shell:window.hide', 'capture_window', 'shell:window.backdrop', 'shell:window.show', 'shell:window.focus'],
    ],
  ])('a window %s', async (_name, answers, expected) => {
    const replies = [...answers];
    const { back, overlay, state } = withPicture({ capture_window: () => replies.shift()! });
    await trigger(overlay, { last_mode: 'window' });
    await settle();
    const from = back.names().length;
    void overlay.captureWindow(7);
    await settle();
    expect(back.names().slice(from)).toEqual(expected);
    expect(back.argsOf('capture_window')).toEqual(expected.filter((n) => n === 'capture_window').map(() => ({ id: 7 })));
    // Nothing is known of where the window is: the whole screen is tinted.
    expect(state()).toMatchObject({ phase: 'prompting', pending: PATH, selection: null });
  });

  it('"share" cuts the region and uploads; the window hides only for the upload', async () => {
    const { back, overlay } = withPicture();
    await trigger(overlay, { after: 'share' });
    const from = back.names().length;
    await drag(overlay, 0, 0, 50, 50);
    expect(back.names().slice(from, from + 5)).toEqual([
      'shell:window.position',
      'capture_region',
      'shell:window.hide',
      'show_toast',
      'upload_screenshot',
    ]);
  });
});

describe('other modes', () => {
  it('switches modes by key, forgetting the drag and refetching windows', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay);
    overlay.pointerDown({ x: 5, y: 5 });
    expect(overlay.key({ key: 'W' })).toBe(true);
    expect(state()).toMatchObject({ mode: 'window', dragStart: null, windows: null });
    await settle();
    expect(overlay.key({ key: 'f' })).toBe(true);
    expect(state()).toMatchObject({ mode: 'fullScreen', windows: null });
    expect(overlay.key({ key: 'w' })).toBe(true);
    expect(overlay.key({ key: 'r', ctrlKey: true })).toBe(false);
    expect(overlay.key({ key: 'x' })).toBe(false);
    expect(overlay.key({ key: 'R' })).toBe(true);
    expect(state().mode).toBe('region');
    await settle();
    expect(back.argsOf('list_windows')).toHaveLength(2);
    expect(state().windows).toBeNull();
  });

  it('draws only the backdrop before hiding, and the new state before showing', async () => {
    const seen: Array<[string, boolean]> = [];
    const record = (name: string) => () => {
      seen.push([name, overlay.store.getState().cleared]);
      return ok();
    };
    const { overlay } = setup({ 'shell:window.hide': record('hide'), 'shell:window.show': record('show') });
    await trigger(overlay);
    await drag(overlay, 10, 10, 110, 110);
    overlay.key({ key: 'Escape' });
    await settle();
    await trigger(overlay);
    expect(seen).toEqual([
      ['show', false],
      ['hide', true],
      ['show', false],
      ['hide', true],
      ['show', false],
    ]);
  });

  it('Escape hides the window and passes on', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay, { last_mode: 'fullScreen' });
    expect(overlay.key({ key: 'Escape' })).toBe(false);
    await settle();
    expect(back.names().at(-1)).toBe('shell:window.hide');
    expect(state().mode).toBe('fullScreen');
  });

  it('shows an empty picker when windows cannot be listed', async () => {
    const { back, overlay, state } = setup({ list_windows: fail('no window manager') });
    await trigger(overlay, { last_mode: 'window' });
    expect(state().windows).toEqual([]);
    expect(back.logs()).toContain('[overlay] list_windows FAILED: no window manager');
  });

  it('captures the monitor at the rounded window position', async () => {
    const { back, overlay, state } = setup({ 'shell:window.position': ok({ x: 1920.4, y: -0.6, scale: 1 }) });
    await trigger(overlay, { last_mode: 'fullScreen' });
    void overlay.captureFullScreen();
    void overlay.captureFullScreen();
    await settle();
    expect(back.argsOf('capture_full_screen')).toEqual([{ x: 1920, y: -1 }]);
    expect(back.logs()).toContain('[overlay] capture_full_screen at x=1920 y=-1');
    expect(state().usedMode).toBe('fullScreen');
  });

  it('captures a picked window', async () => {
    const { back, overlay, state } = setup();
    await trigger(overlay, { last_mode: 'window' });
    void overlay.captureWindow(7);
    await settle();
    expect(back.argsOf('capture_window')).toEqual([{ id: 7 }]);
    expect(back.logs()).toContain('[overlay] capture_window id=7');
    expect(state().usedMode).toBe('window');
  });

  it('reports a failed capture and resets', async () => {
    const { back, overlay, state } = setup({ capture_window: fail('window 7 not found') });
    await trigger(overlay, { last_mode: 'window' });
    void overlay.captureWindow(7);
    await settle();
    expect(back.logs()).toContain('[overlay] capture FAILED: window 7 not found');
    expect(back.argsOf('shell:notify')).toEqual([{ title: 'PixelNook · Error', body: 'window 7 not found' }]);
    expect(state()).toMatchObject({ phase: 'selecting', mode: 'region', busy: false });
    expect(back.names()).not.toContain('save_last_choice');
  });
});

describe('the "What now?" prompt', () => {
  async function atPrompt(answers: Record<string, Answer> = {}, payload: Partial<Trigger> = {}) {
    const s = setup(answers);
    await trigger(s.overlay, payload);
    await drag(s.overlay, 10, 10, 110, 110);
    expect(s.state()).toMatchObject({ phase: 'prompting', busy: true, pending: PATH });
    expect(s.back.names().slice(-2)).toEqual(['shell:window.show', 'shell:window.focus']);
    return s;
  }

  it('E opens the annotator and remembers mode and action', async () => {
    const { back, overlay, state } = await atPrompt();
    const from = back.calls.length;
    expect(overlay.key({ key: 'e' })).toBe(true);
    await settle();
    expect(back.calls.slice(from).filter((c) => c.name !== 'debug_log').map((c) => [c.name, c.args])).toEqual([
      ['window.hide', {}],
      ['window.showByLabel', { label: 'annotator' }],
      ['annotator-load', { event: 'annotator-load', payload: { path: PATH } }],
      ['save_last_choice', { mode: 'region', after: 'edit' }],
    ]);
    expect(back.logs()).toContain(`[overlay] -> annotator: ${PATH}`);
    expect(state()).toMatchObject({ phase: 'selecting', mode: 'region', busy: false, pending: null });
  });

  it('logs an annotator that cannot be opened and still resets', async () => {
    const { back, overlay, state } = await atPrompt({ 'shell:window.showByLabel': fail('annotator missing') });
    overlay.key({ key: 'E' });
    await settle();
    expect(back.logs()).toContain('[overlay] open annotator FAILED: annotator missing');
    expect(back.names()).not.toContain('save_last_choice');
    expect(state().busy).toBe(false);
  });

  it('S uploads, copies the link and shows "copied"', async () => {
    const { back, overlay, state } = await atPrompt();
    const from = back.calls.length;
    expect(overlay.key({ key: 'S' })).toBe(true);
    await settle();
    expect(back.calls.slice(from).filter((c) => c.name !== 'debug_log').map((c) => [c.name, c.args])).toEqual([
      ['window.hide', {}],
      ['show_toast', { state: 'uploading' }],
      ['upload_screenshot', { imagePath: PATH }],
      ['clipboard.writeText', { text: LINK }],
      ['show_toast', { state: 'copied' }],
      ['save_last_choice', { mode: 'region', after: 'save' }],
    ]);
    expect(back.logs()).toContain(`[overlay] upload OK, link: ${LINK}`);
    expect(state()).toMatchObject({ phase: 'selecting', busy: false });
  });

  it.each([
    ['edit', 'annotator-load'],
    ['save', 'upload_screenshot'],
    [null, 'upload_screenshot'],
  ] as const)('Enter after a remembered %s runs %s', async (lastAfter, expected) => {
    const { back, overlay } = await atPrompt({}, { last_after: lastAfter });
    expect(overlay.key({ key: 'Enter' })).toBe(true);
    await settle();
    expect(back.names()).toContain(expected === 'annotator-load' ? 'emit:annotator-load' : expected);
    expect(back.names()).not.toContain(expected === 'annotator-load' ? 'upload_screenshot' : 'emit:annotator-load');
  });

  it('Escape cancels: hidden, the capture deleted, nothing uploaded or remembered', async () => {
    const { back, overlay, state } = await atPrompt();
    expect(overlay.key({ key: 'Escape' })).toBe(false);
    await settle();
    expect(back.names().slice(-2).sort()).toEqual(['discard_capture', 'shell:window.hide']);
    expect(back.argsOf('discard_capture')).toEqual([{ imagePath: PATH }]);
    expect(back.names()).not.toContain('upload_screenshot');
    expect(back.names()).not.toContain('save_last_choice');
    expect(state()).toMatchObject({ phase: 'selecting', busy: false, pending: null });
  });

  it('reacts to one answer only', async () => {
    const { back, overlay } = await atPrompt();
    overlay.key({ key: 's' });
    overlay.key({ key: 'e' });
    overlay.key({ key: 'Enter' });
    await settle();
    expect(back.argsOf('upload_screenshot')).toHaveLength(1);
    expect(back.names()).not.toContain('emit:annotator-load');
  });
});

describe('after-capture action of the shortcut', () => {
  it('"share" uploads without a prompt and remembers only the mode', async () => {
    const { back, overlay } = setup();
    await trigger(overlay, { after: 'share' });
    await drag(overlay, 0, 0, 50, 50);
    expect(back.names()).toContain('upload_screenshot');
    expect(back.argsOf('save_last_choice')).toEqual([{ mode: 'region', after: null }]);
  });

  it('"annotate" with a fixed mode opens the annotator and remembers nothing', async () => {
    const { back, overlay } = setup();
    await trigger(overlay, { mode: 'region', after: 'annotate' });
    await drag(overlay, 0, 0, 50, 50);
    expect(back.names()).toContain('emit:annotator-load');
    expect(back.names()).not.toContain('save_last_choice');
  });

  it('a failed save_last_choice is only logged', async () => {
    const { back, overlay, state } = setup({ save_last_choice: fail('disk full') });
    await trigger(overlay, { after: 'share' });
    await drag(overlay, 0, 0, 50, 50);
    expect(back.logs()).toContain('[overlay] save_last_choice FAILED: disk full');
    expect(state().busy).toBe(false);
  });
});

describe('upload outcomes', () => {
  async function share(answers: Record<string, Answer>) {
    const s = setup(answers);
    await trigger(s.overlay, { mode: 'full_screen', after: 'share' });
    return s;
  }

  it('daily limit goes to the toast when it can be shown', async () => {
    const { back } = await share({ upload_screenshot: fail('relay_daily_limit') });
    expect(back.argsOf('show_toast')).toEqual([{ state: 'uploading' }, { state: 'limit_reached' }]);
    expect(back.names().filter((n) => n === 'hide_toast')).toHaveLength(1);
    expect(back.names()).not.toContain('shell:notify');
    expect(back.logs()).toContain('[overlay] upload FAILED: relay_daily_limit');
  });

  it('daily limit falls back to a notification without a toast', async () => {
    const { back } = await share({ upload_screenshot: fail('relay_daily_limit'), show_toast: fail('toast window missing') });
    expect(back.argsOf('shell:notify')).toEqual([
      { title: 'PixelNook · Error', body: 'Daily limit reached: 5 captures a day without an account.' },
    ]);
    expect(back.logs()).toContain('[overlay] toast failed (non-fatal): toast window missing');
  });

  it.each([
    ['relay_unreachable', "PixelNook hosting can't be reached. Check your connection."],
    ['drive_not_connected', "Google Drive isn't connected. Connect it in the settings."],
    ['x'.repeat(260), 'x'.repeat(200)],
  ])('%s hides the toast and notifies', async (error, body) => {
    const { back, state } = await share({ upload_screenshot: fail(error) });
    expect(back.names().filter((n) => n === 'hide_toast')).toHaveLength(2);
    expect(back.argsOf('shell:notify')).toEqual([{ title: 'PixelNook · Error', body }]);
    expect(state()).toMatchObject({ busy: false, phase: 'selecting', mode: 'region' });
    expect(back.names()).not.toContain('save_last_choice');
  });

  it.each([
    ['an upload', { upload_screenshot: fail('relay_unreachable') }, 'relay_unreachable'],
    ['a capture', { capture_at_cursor: fail('no monitor under the pointer') }, 'no monitor under the pointer'],
  ])('%s that fails where no notification can be shown goes to the toast', async (_what, answers, error) => {
    const { back, state } = await share({
      ...answers,
      'shell:notify': fail('GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown'),
    });
    expect(back.argsOf('show_toast').at(-1)).toEqual({ state: 'failed', error });
    // The toast that says it stays up: nothing hides it after.
    expect(back.names().slice(back.names().lastIndexOf('show_toast'))).not.toContain('hide_toast');
    expect(back.logs()).toContain('[overlay] notification failed: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown');
    expect(state()).toMatchObject({ busy: false, phase: 'selecting' });
  });

  it('a failed clipboard write is an upload failure with its text', async () => {
    const { back } = await share({ 'shell:clipboard.writeText': fail('clipboard unavailable') });
    expect(back.logs()).toContain('[overlay] upload FAILED: clipboard unavailable');
    expect(back.argsOf('shell:notify')).toEqual([{ title: 'PixelNook · Error', body: 'clipboard unavailable' }]);
    expect(back.argsOf('show_toast')).toEqual([{ state: 'uploading' }]);
  });

  it('a link without a toast becomes a notification', async () => {
    const { back } = await share({ show_toast: fail('toast window missing') });
    expect(back.argsOf('shell:notify')).toEqual([{ title: 'PixelNook', body: 'Link copied to clipboard!' }]);
  });

  it('a suppressed toast is no failure: no notification', async () => {
    const { back } = await share({ show_toast: ok(false) });
    expect(back.names()).not.toContain('shell:notify');
  });

  it('"upload-from-path" uploads even while busy and remembers nothing', async () => {
    const upload = held();
    const { back, overlay, state } = setup({ upload_screenshot: upload.answer });
    await trigger(overlay);
    await drag(overlay, 0, 0, 40, 40);
    expect(state().busy).toBe(true);
    void overlay.uploadFromPath({ path: '/cache/cap-2.png' });
    await settle();
    expect(back.argsOf('upload_screenshot')).toEqual([{ imagePath: '/cache/cap-2.png' }]);
    upload.settle(ok(LINK));
    await settle();
    expect(back.argsOf('shell:clipboard.writeText')).toEqual([{ text: LINK }]);
    expect(back.names()).not.toContain('save_last_choice');
    expect(state()).toMatchObject({ busy: false, phase: 'selecting' });
  });
});
