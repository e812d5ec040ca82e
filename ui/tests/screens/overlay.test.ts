import { describe, expect, it } from 'vitest';
import { fakeWindows, Screen, screensInChromium, type ScreenOptions } from './harness';

const PATH = '/home/ada/.cache/com.pixelnook.app/captures/cap-1733000000000000000.png';
const LINK = 'https://pixelnook.example/k3Vx9q.png';

const openScreen = screensInChromium({ window: 'overlay' });

async function openOverlay(options: ScreenOptions = {}) {
  const screen = await openScreen({
    ...options,
    answers: {
      capture_region: { value: PATH },
      capture_full_screen: { value: PATH },
      capture_window: { value: PATH },
      upload_screenshot: { value: LINK },
      list_windows: { value: fakeWindows() },
      ...options.answers,
    },
  });
  await screen.page.locator('.ov').waitFor();
  return screen;
}

// The picture of the desktop that the desktop program takes when the overlay
// opens: a made-up desktop, served where the shell serves its pictures, and
// its colours at `points`.
async function desktopPicture(s: Screen, points: [number, number][] = []): Promise<number[][]> {
  await s.paintDesktop();
  await s.page.evaluate(() => ((document.querySelector('.ov') as HTMLElement).style.visibility = 'hidden'));
  const picture = await s.page.screenshot();
  const colours = await pixelsAt(s, points, picture);
  await s.page.evaluate(() => {
    (document.querySelector('.ov') as HTMLElement).style.visibility = '';
    // From here on only the page's own picture shows the desktop.
    document.getElementById('fake-desktop')?.remove();
  });
  const address = await s.serve('/backdrop/overlay', picture);
  await s.answer('shell:window.backdrop', { value: address + '?n=1' });
  return colours;
}

// Red, green and blue at points of a screenshot (by default, of what the
// page shows now).
async function pixelsAt(s: Screen, points: [number, number][], png?: Buffer): Promise<number[][]> {
  const data = (png ?? (await s.page.screenshot())).toString('base64');
  return s.page.evaluate(
    async ([encoded, at]) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + encoded;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)));
    },
    [data, points] as const,
  );
}

async function trigger(s: Screen, payload: Record<string, unknown> = {}) {
  const shown = (await s.names()).filter((n) => n === 'shell:window.show').length;
  await s.event('trigger-screenshot', { mode: 'ask', after: 'ask', last_mode: null, last_after: null, ...payload });
  await s.waitForCall('shell:window.show', shown + 1);
}

describe('capture overlay in Chromium', () => {
  it.each([
    { name: 'scale 1 on a monitor right of the first', scale: 1, origin: { x: 1920, y: 0 }, expected: { x: 2020, y: 120, width: 300, height: 200 } },
    { name: 'scale 2 at the origin', scale: 2, origin: { x: 0, y: 0 }, expected: { x: 200, y: 240, width: 600, height: 400 } },
    { name: 'scale 2 on a monitor right of the first', scale: 2, origin: { x: 2560, y: 0 }, expected: { x: 2760, y: 240, width: 600, height: 400 } },
  ])('drag a region at $name: hidden first, then the physical rectangle', async ({ scale, origin, expected }) => {
    const s = await openOverlay({ scale, answers: { 'shell:window.position': { value: { ...origin, scale } } } });
    const transparent = await s.page.evaluate(() => [
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.getElementById('root')!).backgroundColor,
      document.body.classList.contains('overlay-mode'),
    ]);
    expect(transparent).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', true]);
    await trigger(s);
    await s.page.getByText('Select an area  •  ESC to cancel').waitFor();
    await s.page.mouse.move(100, 120);
    await s.page.mouse.down();
    await s.page.mouse.move(250, 220, { steps: 4 });
    await s.page.mouse.move(400, 320, { steps: 4 });
    expect(await s.page.locator('.ov-size').textContent()).toBe('300 × 200');
    if (scale === 1 && origin.x === 1920) {
      await s.paintDesktop();
      await s.shot('overlay-region', { readme: true });
    }
    await s.page.mouse.up();
    const capture = await s.waitForCall('capture_region');
    expect(capture.args).toEqual(expected);
    const calls = await s.calls();
    const hide = calls.findLast((c) => c.name === 'window.hide' && c.at < capture.at)!;
    expect(hide).toBeDefined();
    expect(capture.at - hide.at).toBeGreaterThanOrEqual(95);
    expect(await s.logs()).toContain(`[overlay] capture_region x=${expected.x} y=${expected.y} w=${expected.width} h=${expected.height}`);
  });

  it.each(['en', 'de'])('the region hint and the mode hint do not cover each other (%s)', async (language) => {
    const s = await openOverlay({ answers: { get_language: { value: language } } });
    await trigger(s);
    const hint = s.page.locator('.ov-hint');
    await hint.waitFor();
    const [modeHint, regionHint] = await Promise.all(
      ['.ov-mode-hint', '.ov-hint'].map((selector) =>
        s.page.locator(selector).evaluate((e) => {
          const r = e.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom };
        }),
      ),
    );
    expect(regionHint!.top).toBe(96);
    expect(modeHint!.bottom).toBeLessThanOrEqual(regionHint!.top);
  });

  it('a 9 × 200 drag captures nothing and keeps the overlay open', async () => {
    const s = await openOverlay();
    await trigger(s);
    await s.page.mouse.move(300, 100);
    await s.page.mouse.down();
    await s.page.mouse.move(309, 300, { steps: 3 });
    await s.page.mouse.up();
    await s.page.getByText('Select an area  •  ESC to cancel').waitFor();
    const names = await s.names();
    expect(names).not.toContain('capture_region');
    expect(names).not.toContain('shell:window.hide');
  });

  it('R, F and W switch modes; a window card captures that window', async () => {
    const s = await openOverlay({ viewport: { width: 1280, height: 800 } });
    await s.paintDesktop();
    await trigger(s);
    await s.shot('overlay-mode-region');
    await s.page.keyboard.press('f');
    await s.page.getByRole('button', { name: /Capture this screen/ }).waitFor();
    expect(await s.page.getByRole('radio', { name: /Full Screen/ }).getAttribute('aria-checked')).toBe('true');
    await s.shot('overlay-mode-fullscreen');
    await s.page.keyboard.press('W');
    await s.page.getByText('Pick a window').waitFor();
    await s.page.locator('.ov-window').first().waitFor();
    const cards = await s.page.locator('.ov-window-title').allTextContents();
    expect(cards).toEqual([
      'Quarterly report.odt — LibreOffice Writer',
      'Inbox — Thunderbird',
      'Terminal',
      'gimp',
      '#4194366',
    ]);
    // Two columns on a page at least 640 pixels wide.
    const [a, b] = await s.page.locator('.ov-window').evaluateAll((els) => els.slice(0, 2).map((e) => e.getBoundingClientRect().top));
    expect(a).toBe(b);
    await s.shot('overlay-mode-window', { readme: true });
    await s.page.keyboard.press('r');
    await s.page.getByText('Select an area  •  ESC to cancel').waitFor();
    await s.page.keyboard.press('w');
    await s.page.locator('.ov-window', { hasText: 'Terminal' }).click();
    expect((await s.waitForCall('capture_window')).args).toEqual({ id: 4194340 });
    expect((await s.names()).filter((n) => n === 'list_windows')).toHaveLength(2);
  });

  it('the picker has one column on a narrow page and says when there is nothing', async () => {
    const s = await openOverlay({ viewport: { width: 600, height: 700 }, answers: { list_windows: { error: 'no window manager' } } });
    await trigger(s, { last_mode: 'window' });
    await s.page.getByText('No windows available right now.').waitFor();
    await s.answer('list_windows', { value: fakeWindows() });
    await s.page.keyboard.press('w');
    await s.page.locator('.ov-window').first().waitFor();
    const [a, b] = await s.page.locator('.ov-window').evaluateAll((els) => els.slice(0, 2).map((e) => e.getBoundingClientRect().top));
    expect(b).toBeGreaterThan(a!);
  });

  it('the prompt: E opens the annotator', async () => {
    const s = await openOverlay();
    await s.paintDesktop();
    await trigger(s, { last_after: 'edit' });
    await s.page.mouse.move(200, 150);
    await s.page.mouse.down();
    await s.page.mouse.move(700, 450, { steps: 4 });
    await s.page.mouse.up();
    await s.page.getByRole('dialog', { name: 'What now?' }).waitFor();
    await s.waitForCall('shell:window.show', 2);
    expect(await s.page.locator('.ov-choice-preferred').getAttribute('data-action')).toBe('edit');
    await s.page.keyboard.press('e');
    const load = await s.waitForCall('emit:annotator-load');
    expect(load.args).toEqual({ event: 'annotator-load', payload: { path: PATH } });
    const names = await s.names();
    expect(names.slice(names.indexOf('capture_region') + 1)).toEqual([
      'shell:window.backdrop',
      'shell:window.show',
      'shell:window.focus',
      'shell:window.hide',
      'shell:window.showByLabel',
      'emit:annotator-load',
      'save_last_choice',
    ]);
    expect((await s.waitForCall('save_last_choice')).args).toEqual({ mode: 'region', after: 'edit' });
    expect((await s.waitForCall('shell:window.showByLabel')).args).toEqual({ label: 'annotator' });
    await s.page.locator('.ov[data-phase="selecting"][data-busy="false"]').waitFor();
  });

  it.each(['en', 'ar'])(
    'the prompt comes with the release, beside the selection it keeps clear (%s)',
    async (language) => {
      const s = await openOverlay({ answers: { get_language: { value: language }, capture_region: { hold: true } } });
      const inside: [number, number][] = [
        [310, 160],
        [550, 280],
        [790, 390],
      ];
      const outside: [number, number][] = [
        [100, 100],
        [1000, 300],
        [550, 120],
        [200, 650],
      ];
      const desk = await desktopPicture(s, [...inside, ...outside]);
      await trigger(s, { last_after: 'edit' });
      await s.page.mouse.move(300, 150);
      await s.page.mouse.down();
      await s.page.mouse.move(800, 400, { steps: 4 });
      await s.page.mouse.up();
      // The capture is still being written: the prompt does not wait for it.
      const dialog = s.page.getByRole('dialog', { name: language === 'en' ? 'What now?' : /./ });
      await dialog.waitFor();
      await s.waitForCall('capture_region');
      expect(await s.names()).not.toContain('shell:window.hide');
      const [selection, card] = await Promise.all(
        ['.ov-selection', '.ov-prompt'].map((selector) =>
          s.page.locator(selector).evaluate((e) => {
            const r = e.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
          }),
        ),
      );
      expect(selection).toEqual({ left: 300, top: 150, right: 800, bottom: 400 });
      // Under the selection, clear of it and of its size label.
      expect(card!.top).toBeGreaterThanOrEqual(selection!.bottom + 40);
      expect((card!.left + card!.right) / 2).toBeCloseTo(550, 0);
      expect(await s.page.locator('.ov-size').textContent()).toBe('500 × 250');
      const seen = await pixelsAt(s, [...inside, ...outside]);
      expect(seen.slice(0, inside.length)).toEqual(desk.slice(0, inside.length));
      // Black at 55 % over the rest.
      for (const [i, colour] of seen.slice(inside.length).entries()) {
        const under = desk[inside.length + i]!;
        colour.forEach((c, k) => expect(Math.abs(c - under[k]! * 0.45)).toBeLessThanOrEqual(2));
      }
      await s.shot(language === 'en' ? 'overlay-prompt' : 'overlay-prompt-ar', { readme: true });
      // E before the capture is written opens the annotator once it is.
      await s.page.keyboard.press('e');
      await s.release('capture_region', { ok: true, value: PATH });
      expect((await s.waitForCall('emit:annotator-load')).args).toEqual({ event: 'annotator-load', payload: { path: PATH } });
    },
  );

  it('full-screen mode: a click anywhere but the mode bar, and Enter, capture the screen', async () => {
    const s = await openOverlay({ answers: { 'shell:window.position': { value: { x: 1920, y: 0, scale: 1 } } } });
    await desktopPicture(s);
    await trigger(s, { last_mode: 'fullScreen' });
    await s.page.getByRole('button', { name: /Capture this screen/ }).waitFor();
    // A tab of the mode bar only switches modes.
    await s.page.getByRole('radio', { name: /Window/ }).click();
    await s.page.getByText('Pick a window').waitFor();
    await s.page.keyboard.press('f');
    await s.page.mouse.click(120, 620);
    expect((await s.waitForCall('capture_full_screen')).args).toEqual({ x: 1920, y: 0 });
    await s.page.getByRole('dialog', { name: 'What now?' }).waitFor();
    // The whole screen is what would be shared: nothing of it is tinted.
    expect(await s.page.locator('.ov-selection-screen').count()).toBe(1);
    expect(await s.page.locator('.ov-tint-prompt').count()).toBe(0);
    await s.page.keyboard.press('Escape');
    await s.page.getByRole('dialog').waitFor({ state: 'detached' });
    await trigger(s, { last_mode: 'fullScreen' });
    await s.page.getByRole('button', { name: /Capture this screen/ }).waitFor();
    await s.page.keyboard.press('Enter');
    await s.waitForCall('capture_full_screen', 2);
    await s.page.getByRole('dialog', { name: 'What now?' }).waitFor();
    // The window hid for the Escape only.
    expect((await s.names()).filter((n) => n === 'shell:window.hide')).toHaveLength(1);
  });

  it('the prompt: S saves and shares, the link goes to the clipboard', async () => {
    const s = await openOverlay();
    await trigger(s);
    await s.page.mouse.move(50, 50);
    await s.page.mouse.down();
    await s.page.mouse.move(250, 250, { steps: 3 });
    await s.page.mouse.up();
    await s.page.getByRole('dialog', { name: 'What now?' }).waitFor();
    expect(await s.page.locator('.ov-choice-preferred').getAttribute('data-action')).toBe('save');
    await s.page.keyboard.press('S');
    await s.waitForCall('save_last_choice');
    const calls = (await s.calls()).filter((c) => ['show_toast', 'upload_screenshot', 'clipboard.writeText', 'save_last_choice'].includes(c.name));
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['show_toast', { state: 'uploading' }],
      ['upload_screenshot', { imagePath: PATH }],
      ['clipboard.writeText', { text: LINK }],
      ['show_toast', { state: 'copied' }],
      ['save_last_choice', { mode: 'region', after: 'save' }],
    ]);
  });

  it('the prompt: Enter takes the preferred action, Escape cancels', async () => {
    const s = await openOverlay();
    await trigger(s, { last_after: 'save' });
    const region = async () => {
      await s.page.mouse.move(50, 50);
      await s.page.mouse.down();
      await s.page.mouse.move(250, 250, { steps: 3 });
      await s.page.mouse.up();
      await s.page.getByRole('dialog', { name: 'What now?' }).waitFor();
    };
    await region();
    await s.page.keyboard.press('Escape');
    await s.page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await s.names()).not.toContain('upload_screenshot');
    await trigger(s, { last_after: 'save' });
    await region();
    await s.page.keyboard.press('Enter');
    expect((await s.waitForCall('upload_screenshot')).args).toEqual({ imagePath: PATH });
    expect(await s.names()).not.toContain('emit:annotator-load');
  });

  it('Arabic mirrors the mode bar', async () => {
    const s = await openOverlay({ answers: { get_language: { value: 'ar' } } });
    await s.paintDesktop();
    await trigger(s, { last_mode: 'fullScreen' });
    await s.page.getByRole('radiogroup').waitFor();
    expect(await s.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    const [region, window] = await Promise.all(
      ['region', 'window'].map((m) => s.page.locator(`.ov-mode[data-mode="${m}"]`).evaluate((e) => e.getBoundingClientRect().left)),
    );
    expect(region).toBeGreaterThan(window!);
    await s.shot('overlay-mode-fullscreen-ar');
  });

  it('"relay_daily_limit" turns into the limit toast, without a notification', async () => {
    const s = await openOverlay({ answers: { upload_screenshot: { error: 'relay_daily_limit' } } });
    await s.event('trigger-screenshot', { mode: 'ask', after: 'share', last_mode: 'fullScreen', last_after: null });
    await s.page.getByRole('button', { name: /Capture this screen/ }).click();
    await s.waitForCall('show_toast', 2);
    await s.page.locator('.ov[data-busy="false"]').waitFor();
    const toasts = (await s.calls()).filter((c) => c.name === 'show_toast').map((c) => c.args.state);
    expect(toasts).toEqual(['uploading', 'limit_reached']);
    expect(await s.names()).not.toContain('shell:notify');
    expect((await s.waitForCall('capture_full_screen')).args).toEqual({ x: 0, y: 0 });
    expect(await s.logs()).toContain('[overlay] upload FAILED: relay_daily_limit');
  });
});
