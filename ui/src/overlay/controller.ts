// The capture overlay's state machine: from "trigger-screenshot" to a capture
// file, then the prompt, the annotator or the upload with its toast, clipboard
// and notifications. The screen only draws this state and forwards input.

import { createStore } from 'zustand';
import { emit, errorText, invoke, shell } from '../bridge';
import { t } from '../i18n';
import { prepareBackdrop } from '../shell/Backdrop';
import { afterNextPaint } from '../shell/paint';
import {
  choiceToRemember,
  DEFAULT_TRIGGER,
  openingMode,
  parseTrigger,
  type Action,
  type SelectionMode,
  type Trigger,
} from './choice';
import { isLargeEnough, regionFromDrag, toPhysical, type Point, type Rect } from './region';
import { uploadErrorMessage } from './uploadErrors';

// Time for the desktop to repaint after a window hid itself, so that the
// capture shows what was under it rather than the window. Only captures that
// read the live desktop wait for it: the others are cut from the picture of
// the desktop the overlay shows.
export const SETTLE_MS = 100;

// A capture command's answer when what it was asked for is not all in the
// overlay's picture of the desktop (a window that something covered): it has
// to be read from the live desktop, with the overlay out of the way.
export const LIVE_SCREEN_NEEDED = 'live_screen_needed';

export type Phase = 'selecting' | 'prompting';

// What the prompt keeps in view as about to be shared: a region in page
// pixels, the whole screen, or nothing known (a window).
export type Selection = Rect | 'screen' | null;

export interface WindowEntry {
  id: number;
  title: string;
  app_name: string;
  width: number;
  height: number;
}

export interface OverlayState {
  phase: Phase;
  mode: SelectionMode;
  dragStart: Point | null;
  dragCurrent: Point | null;
  // null while the window list is loading.
  windows: WindowEntry[] | null;
  pending: string | null;
  busy: boolean;
  trigger: Trigger;
  usedMode: SelectionMode;
  preferred: Action;
  // Kept clear under the prompt.
  selection: Selection;
  // The page draws the backdrop alone, as the window is about to hide: that
  // is the frame it shows for a moment when it maps again.
  cleared: boolean;
}

const initialState: OverlayState = {
  phase: 'selecting',
  mode: 'region',
  dragStart: null,
  dragCurrent: null,
  windows: null,
  pending: null,
  busy: false,
  trigger: DEFAULT_TRIGGER,
  usedMode: 'region',
  preferred: 'save',
  selection: null,
  cleared: false,
};

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function ignore(): void {}

function parseWindows(value: unknown): WindowEntry[] {
  if (!Array.isArray(value)) return [];
  const out: WindowEntry[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const w = item as Record<string, unknown>;
    const id = Number(w.id);
    if (!Number.isInteger(id) || id < 0) continue;
    out.push({
      id,
      title: typeof w.title === 'string' ? w.title : '',
      app_name: typeof w.app_name === 'string' ? w.app_name : '',
      width: Number.isFinite(Number(w.width)) ? Number(w.width) : 0,
      height: Number.isFinite(Number(w.height)) ? Number(w.height) : 0,
    });
  }
  return out;
}

function capturePath(value: unknown): string {
  if (typeof value !== 'string' || value === '') throw 'the capture answered no file path';
  return value;
}

export function createOverlay() {
  const store = createStore<OverlayState>(() => ({ ...initialState }));
  const get = store.getState;
  const set = store.setState;
  // Answers that arrive after a newer request of the same kind are dropped.
  let listRequest = 0;
  let triggerSeq = 0;
  // Whether the window is on screen, and whether the back end holds the
  // picture of the desktop that the page shows under everything: captures
  // of what the user selected on it are then cut from that picture, without
  // hiding the window first.
  let visible = false;
  let still = false;
  // The capture the prompt asks about: its file once written, or null when
  // the capture failed. Only the first answer counts.
  let promptFile: Promise<string | null> = Promise.resolve(null);
  let promptAnswer: 'open' | 'answered' | 'cancelled' = 'answered';

  function log(line: string): void {
    console.log(line);
    invoke('debug_log', { message: line }).catch(ignore);
  }

  async function hideSelf(): Promise<void> {
    set({ cleared: true });
    // The back end lets go of its picture with the window.
    still = false;
    visible = false;
    await afterNextPaint();
    await shell.hide().catch(ignore);
  }

  async function showSelf(): Promise<void> {
    set({ cleared: false });
    try {
      still = await prepareBackdrop();
      await shell.show();
      visible = true;
      await shell.focus();
    } catch (error) {
      log('[overlay] could not open: ' + errorText(error));
    }
  }

  async function notify(title: string, body: string): Promise<void> {
    await shell.notify(title, body).catch(ignore);
  }

  // Tells the user of a failure in a system notification or, on a desktop
  // without a notification service, in the toast's error state.
  async function reportFailure(error: string): Promise<void> {
    try {
      await shell.notify(t('notify.error'), uploadErrorMessage(error, t));
    } catch (reason) {
      log('[overlay] notification failed: ' + errorText(reason));
      await showToastState('failed', error);
      return;
    }
    invoke('hide_toast').catch(ignore);
  }

  function resetAfterRun(): void {
    set({ phase: 'selecting', busy: false, dragStart: null, dragCurrent: null, selection: null });
    setMode('region');
  }

  function setMode(mode: SelectionMode): void {
    listRequest++;
    if (mode !== 'window') {
      set({ mode, dragStart: null, dragCurrent: null, windows: null });
      return;
    }
    const request = listRequest;
    set({ mode, dragStart: null, dragCurrent: null, windows: null });
    invoke('list_windows').then(
      (value) => {
        if (request === listRequest) set({ windows: parseWindows(value) });
      },
      (error) => {
        log('[overlay] list_windows FAILED: ' + errorText(error));
        if (request === listRequest) set({ windows: [] });
      },
    );
  }

  async function onTrigger(payload: unknown): Promise<void> {
    if (get().busy) return;
    const seq = ++triggerSeq;
    const trigger = parseTrigger(payload);
    set({
      trigger,
      preferred: trigger.last_after ?? 'save',
      phase: 'selecting',
      pending: null,
      dragStart: null,
      dragCurrent: null,
      selection: null,
    });
    let toastWasVisible = false;
    try {
      toastWasVisible = (await invoke<boolean>('hide_toast')) === true;
    } catch {
      // The capture goes on without waiting.
    }
    if (toastWasVisible) await sleep(SETTLE_MS);
    // A newer trigger, or a capture started meanwhile, takes over.
    if (seq !== triggerSeq || get().busy) return;
    if (trigger.mode === 'full_screen' || trigger.mode === 'active_window') {
      await directCapture(trigger.mode);
      return;
    }
    setMode(openingMode(trigger));
    await showSelf();
  }

  async function directCapture(mode: 'full_screen' | 'active_window'): Promise<void> {
    set({ busy: true });
    const command = mode === 'full_screen' ? 'capture_at_cursor' : 'capture_active_window';
    log('[overlay] ' + command);
    let path: string;
    try {
      path = capturePath(await invoke(command));
    } catch (error) {
      const text = errorText(error);
      if (mode === 'active_window' && text.includes('no_active_window')) {
        // Nothing to capture in front: let the user pick the window instead.
        set({ busy: false });
        setMode('window');
        await showSelf();
        return;
      }
      await captureFailed(text);
      return;
    }
    log('[overlay] captured to: ' + path);
    await afterCapture(path, mode === 'full_screen' ? 'screen' : null);
  }

  async function captureFailed(text: string): Promise<void> {
    log('[overlay] capture FAILED: ' + text);
    await reportFailure(text);
    await hideSelf();
    resetAfterRun();
  }

  function pointerDown(point: Point): void {
    const s = get();
    if (s.phase !== 'selecting' || s.mode !== 'region') return;
    set({ dragStart: point, dragCurrent: point });
  }

  function pointerMove(point: Point): void {
    if (get().dragStart) set({ dragCurrent: point });
  }

  async function pointerUp(point: Point): Promise<void> {
    const start = get().dragStart;
    if (!start) return;
    const rect = regionFromDrag(start, point);
    set({ dragStart: null, dragCurrent: null });
    if (get().busy || !isLargeEnough(rect)) return;
    await captureRegion(rect);
  }

  async function captureRegion(rect: Rect): Promise<void> {
    set({ busy: true });
    let physical: Rect;
    try {
      // Read before hiding: a hidden window has no reliable position.
      const origin = await shell.position();
      const scale = origin.scale || globalThis.devicePixelRatio || 1;
      physical = toPhysical(rect, origin, scale);
    } catch (error) {
      await captureFailed(errorText(error));
      return;
    }
    const line = `[overlay] capture_region x=${physical.x} y=${physical.y} w=${physical.width} h=${physical.height}`;
    await capture('region', 'capture_region', { ...physical }, rect, line);
  }

  async function captureFullScreen(): Promise<void> {
    if (get().busy) return;
    set({ busy: true });
    let x: number;
    let y: number;
    try {
      const origin = await shell.position();
      x = Math.round(origin.x);
      y = Math.round(origin.y);
    } catch (error) {
      await captureFailed(errorText(error));
      return;
    }
    await capture('fullScreen', 'capture_full_screen', { x, y }, 'screen', `[overlay] capture_full_screen at x=${x} y=${y}`);
  }

  async function captureWindow(id: number): Promise<void> {
    if (get().busy) return;
    set({ busy: true });
    await capture('window', 'capture_window', { id }, null, `[overlay] capture_window id=${id}`);
  }

  // Runs a capture command from the overlay window. With the picture of the
  // desktop in the back end, the capture is cut from it while the window
  // stays: a selected region or screen opens the prompt at once, and the
  // command runs once that frame has been painted. Otherwise the window gets
  // out of the way of the live desktop first.
  async function capture(
    used: SelectionMode,
    command: string,
    args: Record<string, unknown>,
    selection: Selection,
    line: string,
  ): Promise<void> {
    set({ usedMode: used });
    if (!still) await liveDesktop();
    const fromStill = still;
    const promptAtOnce = fromStill && selection !== null && get().trigger.after === 'ask';
    if (promptAtOnce) openPrompt(selection);
    const file = (async () => {
      if (promptAtOnce) await afterNextPaint();
      log(line);
      let answer: unknown;
      try {
        answer = await invoke(command, args);
      } catch (error) {
        if (!fromStill || errorText(error) !== LIVE_SCREEN_NEEDED) throw error;
        await liveDesktop();
        log(line + ' (the live desktop)');
        answer = await invoke(command, args);
      }
      const path = capturePath(answer);
      log('[overlay] captured to: ' + path);
      return path;
    })();
    if (promptAtOnce) {
      waitForPromptFile(file);
      return;
    }
    let path: string;
    try {
      path = await file;
    } catch (error) {
      await captureFailed(errorText(error));
      return;
    }
    await afterCapture(path, selection);
  }

  // Takes the window off the desktop and waits for the desktop to repaint.
  async function liveDesktop(): Promise<void> {
    await hideSelf();
    await sleep(SETTLE_MS);
  }

  async function afterCapture(path: string, selection: Selection): Promise<void> {
    const { after } = get().trigger;
    if (after === 'share') {
      await shareCapture(path);
    } else if (after === 'annotate') {
      await openAnnotator(path);
    } else {
      openPrompt(selection);
      waitForPromptFile(Promise.resolve(path));
    }
  }

  function openPrompt(selection: Selection): void {
    promptAnswer = 'open';
    set({ phase: 'prompting', selection, pending: null });
    // Shown from a fresh task so the prompt is drawn before the window appears.
    if (!visible) setTimeout(() => void showSelf(), 0);
  }

  // The prompt's capture: pending once written; deleted when the prompt was
  // cancelled meanwhile; a failure ends the prompt, unless it was cancelled.
  function waitForPromptFile(file: Promise<string>): void {
    promptFile = file.then(
      (path) => {
        if (promptAnswer === 'cancelled') {
          discard(path);
          return null;
        }
        if (promptAnswer === 'open') set({ pending: path });
        return path;
      },
      async (error) => {
        const text = errorText(error);
        if (promptAnswer === 'cancelled') {
          log('[overlay] capture FAILED: ' + text);
        } else {
          await captureFailed(text);
        }
        return null;
      },
    );
  }

  // The first answer to the prompt takes its capture, once it is written;
  // later ones get nothing.
  async function answerPrompt(answer: 'answered' | 'cancelled'): Promise<string | null | undefined> {
    if (get().phase !== 'prompting' || promptAnswer !== 'open') return undefined;
    promptAnswer = answer;
    set({ pending: null });
    if (answer === 'cancelled') return null;
    return promptFile;
  }

  async function edit(): Promise<void> {
    const path = await answerPrompt('answered');
    if (path) await openAnnotator(path);
  }

  async function openAnnotator(path: string): Promise<void> {
    try {
      await hideSelf();
      await shell.showByLabel('annotator');
      await emit('annotator-load', { path });
      log('[overlay] -> annotator: ' + path);
      await remember('edit');
    } catch (error) {
      log('[overlay] open annotator FAILED: ' + errorText(error));
    } finally {
      set({ phase: 'selecting', busy: false, selection: null });
      setMode('region');
    }
  }

  async function saveAndShare(): Promise<void> {
    const path = await answerPrompt('answered');
    if (path) await shareCapture(path);
  }

  async function shareCapture(path: string): Promise<void> {
    if (await upload(path)) await remember('save');
  }

  function cancelPrompt(): void {
    if (get().phase !== 'prompting' || promptAnswer !== 'open') return;
    void answerPrompt('cancelled');
    set({ phase: 'selecting', busy: false, selection: null });
    void hideSelf();
    // Nothing will ever use this capture again; one still being written is
    // deleted once it is.
    void promptFile.then((path) => {
      if (path) discard(path);
    });
  }

  function discard(path: string): void {
    invoke('discard_capture', { imagePath: path }).catch((error) =>
      log('[overlay] discard_capture FAILED: ' + errorText(error)),
    );
  }

  async function showToastState(state: string, error?: string): Promise<boolean> {
    try {
      await invoke('show_toast', error === undefined ? { state } : { state, error });
      return true;
    } catch (error) {
      log('[overlay] toast failed (non-fatal): ' + errorText(error));
      return false;
    }
  }

  // Uploads a capture file and puts its link on the clipboard. Answers whether
  // the link reached the clipboard.
  async function upload(path: string): Promise<boolean> {
    set({ busy: true, phase: 'selecting', selection: null });
    await hideSelf();
    await showToastState('uploading');
    try {
      const link = await invoke('upload_screenshot', { imagePath: path });
      if (typeof link !== 'string' || link === '') throw 'the upload answered no link';
      log('[overlay] upload OK, link: ' + link);
      await shell.writeClipboard(link);
    } catch (error) {
      const text = errorText(error);
      log('[overlay] upload FAILED: ' + text);
      if (text === 'relay_daily_limit' && (await showToastState('limit_reached'))) {
        resetAfterRun();
        return false;
      }
      await reportFailure(text);
      resetAfterRun();
      return false;
    }
    if (!(await showToastState('copied'))) {
      await notify(t('notify.app_name'), t('notify.link_copied'));
    }
    resetAfterRun();
    return true;
  }

  async function remember(action: Action): Promise<void> {
    const { trigger, usedMode } = get();
    const choice = choiceToRemember(trigger, usedMode, action);
    if (!choice) return;
    try {
      await invoke('save_last_choice', { mode: choice.mode, after: choice.after });
    } catch (error) {
      log('[overlay] save_last_choice FAILED: ' + errorText(error));
    }
  }

  async function uploadFromPath(payload: unknown): Promise<void> {
    const path = payload && typeof payload === 'object' ? (payload as { path?: unknown }).path : undefined;
    if (typeof path !== 'string' || path === '') return;
    await upload(path);
  }

  // Handles one key press. Answers true when the key was used, so the page's
  // default handling is skipped; Escape always passes on.
  function key(input: KeyInput): boolean {
    if (input.ctrlKey || input.altKey || input.metaKey) return false;
    const s = get();
    const k = input.key;
    if (s.phase === 'prompting') {
      if (k === 'Escape') {
        cancelPrompt();
        return false;
      }
      if (k === 'e' || k === 'E') {
        void edit();
        return true;
      }
      if (k === 's' || k === 'S') {
        void saveAndShare();
        return true;
      }
      if (k === 'Enter') {
        void (s.preferred === 'edit' ? edit() : saveAndShare());
        return true;
      }
      return false;
    }
    if (s.busy) return false;
    if (k === 'Escape') {
      void hideSelf();
      return false;
    }
    if (k === 'Enter' && s.mode === 'fullScreen') {
      void captureFullScreen();
      return true;
    }
    const modes: Record<string, SelectionMode> = { r: 'region', f: 'fullScreen', w: 'window' };
    const mode = modes[k.toLowerCase()];
    if (k.length === 1 && mode) {
      setMode(mode);
      return true;
    }
    return false;
  }

  return {
    store,
    onTrigger,
    uploadFromPath,
    setMode,
    pointerDown,
    pointerMove,
    pointerUp,
    captureFullScreen,
    captureWindow,
    edit,
    saveAndShare,
    cancelPrompt,
    key,
  };
}

export type OverlayController = ReturnType<typeof createOverlay>;
