import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from 'zustand';
import { listen } from '../bridge';
import { useT, type Translate } from '../i18n';
import { Backdrop } from '../shell/Backdrop';
import { makePageTransparent } from '../shell/transparent';
import type { SelectionMode } from './choice';
import {
  createOverlay,
  type OverlayController,
  type OverlayState,
  type Selection,
  type WindowEntry,
} from './controller';
import { createHeldKeys } from './heldKeys';
import { promptPlacement, regionFromDrag, type Point, type Rect } from './region';
import './overlay.css';

// The capture overlay: a tint over the picture of the desktop with the mode
// bar, the region, full-screen and window choices, and the "What now?" prompt
// beside what is about to be shared.
export function Overlay() {
  const [overlay] = useState(createOverlay);
  const state = useStore(overlay.store);
  const t = useT();

  useEffect(() => {
    const restore = makePageTransparent();
    const held = createHeldKeys();
    const stopTrigger = listen('trigger-screenshot', (payload) => {
      // A new capture: whatever was pressed before went to another window.
      held.forget();
      void overlay.onTrigger(payload);
    });
    const stopUpload = listen('upload-from-path', (payload) => void overlay.uploadFromPath(payload));
    // WebKitGTK hands a key the page left alone back to the window, and when
    // the window has hidden itself meanwhile (Escape, E, S and Enter hide it)
    // the key never arrives and WebKit waits for it for good: the first key
    // pressed after the overlay shows again would be dropped. So Escape and
    // every release count as handled here; neither has a default worth
    // keeping in the overlay, except the release of Space, which presses a
    // focused button.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') event.preventDefault();
      if (!held.press(event.code, event.repeat)) return;
      if (overlay.key(event)) event.preventDefault();
    };
    const onKeyUp = (event: KeyboardEvent) => {
      held.release(event.code);
      if (event.key !== ' ') event.preventDefault();
    };
    const onFocusChange = () => held.forget();
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onFocusChange);
    window.addEventListener('focus', onFocusChange);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onFocusChange);
      window.removeEventListener('focus', onFocusChange);
      stopTrigger();
      stopUpload();
      restore();
    };
  }, [overlay]);

  const selectingRegion = state.phase === 'selecting' && state.mode === 'region';

  return (
    <div
      className={'ov ' + (selectingRegion && !state.cleared ? 'ov-crosshair' : '')}
      data-phase={state.phase}
      data-mode={state.mode}
      data-busy={state.busy ? 'true' : 'false'}
      data-cleared={state.cleared ? 'true' : 'false'}
    >
      <Backdrop />
      {/* Nothing of this capture may greet the next one. */}
      {!state.cleared && <Capture overlay={overlay} state={state} t={t} />}
    </div>
  );
}

// What the overlay draws over the backdrop while it is on screen.
function Capture({ overlay, state, t }: { overlay: OverlayController; state: OverlayState; t: Translate }) {
  const dragging = state.dragStart !== null;
  return (
    <>
      <Surface overlay={overlay} state={state} />
      {state.phase === 'prompting' ? (
        <Prompt overlay={overlay} preferred={state.preferred} selection={state.selection} t={t} />
      ) : (
        <>
          <ModeBar overlay={overlay} mode={state.mode} t={t} />
          {state.mode === 'region' && !dragging && <p className="ov-hint">{t('overlay.hint')}</p>}
          {state.mode === 'fullScreen' && <FullScreenCard overlay={overlay} t={t} />}
          {state.mode === 'window' && <WindowPicker overlay={overlay} windows={state.windows} t={t} />}
        </>
      )}
    </>
  );
}

function tintClass(state: OverlayState): string {
  // At the prompt a known selection darkens everything around it itself.
  if (state.phase === 'prompting') return state.selection ? '' : 'ov-tint-prompt';
  if (state.mode !== 'region') return 'ov-tint-mode';
  return state.dragStart ? '' : 'ov-tint-idle';
}

// Room the size label needs under a selection; nearer the page's bottom edge
// it goes inside the selection.
const SIZE_LABEL_ROOM = 32;

// The tinted layer that takes the region drag, and a click anywhere in
// full-screen mode.
function Surface({ overlay, state }: { overlay: OverlayController; state: OverlayState }) {
  const point = (e: ReactPointerEvent) => ({ x: e.clientX, y: e.clientY });
  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    overlay.pointerDown(point(e));
  };
  const onClick = () => {
    if (state.phase === 'selecting' && state.mode === 'fullScreen') void overlay.captureFullScreen();
  };
  const dragged = state.dragStart && state.dragCurrent ? regionFromDrag(state.dragStart, state.dragCurrent) : null;
  const selection: Selection = state.phase === 'prompting' ? state.selection : dragged;
  return (
    <div
      className={'ov-surface ' + tintClass(state)}
      data-testid="overlay-surface"
      onPointerDown={onDown}
      onPointerMove={(e) => overlay.pointerMove(point(e))}
      onPointerUp={(e) => void overlay.pointerUp(point(e))}
      onClick={onClick}
    >
      {selection === 'screen' && <div className="ov-selection ov-selection-screen" data-testid="overlay-selection" />}
      {selection && selection !== 'screen' && (
        <SelectionBox rect={selection} kept={state.phase === 'prompting'} />
      )}
    </div>
  );
}

// A region: clear, with a dashed border and its size, everything around it
// darkened (more at the prompt, like the rest of the prompt's screen).
function SelectionBox({ rect, kept }: { rect: Rect; kept: boolean }) {
  const labelInside = rect.y + rect.height + SIZE_LABEL_ROOM > window.innerHeight;
  return (
    <div
      className={'ov-selection' + (kept ? ' ov-selection-kept' : '')}
      data-testid="overlay-selection"
      style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
    >
      <span className={'ov-size ltr' + (labelInside ? ' ov-size-inside' : '')}>
        {rect.width} × {rect.height}
      </span>
    </div>
  );
}

const MODES: { mode: SelectionMode; key: string; label: string }[] = [
  { mode: 'region', key: 'R', label: 'overlay.mode.region' },
  { mode: 'fullScreen', key: 'F', label: 'overlay.mode.fullscreen' },
  { mode: 'window', key: 'W', label: 'overlay.mode.window' },
];

function ModeIcon({ mode }: { mode: SelectionMode }) {
  const common = {
    width: 16,
    height: 16,
    viewBox: '0 0 16 16',
    fill: 'none',
    stroke: 'currentColor',
    strokeWidth: 1.6,
    'aria-hidden': true,
  } as const;
  if (mode === 'region') {
    return (
      <svg {...common} strokeLinecap="round">
        <path d="M2 5V2h3M11 2h3v3M14 11v3h-3M5 14H2v-3" />
      </svg>
    );
  }
  if (mode === 'fullScreen') {
    return (
      <svg {...common}>
        <rect x="1.5" y="2.5" width="13" height="9" rx="1.5" />
        <path d="M5.5 14h5" strokeLinecap="round" />
      </svg>
    );
  }
  return (
    <svg {...common}>
      <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
      <path d="M1.5 5.5h13" />
    </svg>
  );
}

function ModeBar({ overlay, mode, t }: { overlay: OverlayController; mode: SelectionMode; t: Translate }) {
  return (
    <div className="ov-top">
      <div className="ov-modes" role="radiogroup">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            role="radio"
            aria-checked={mode === m.mode}
            className={'ov-mode' + (mode === m.mode ? ' ov-mode-on' : '')}
            data-mode={m.mode}
            onClick={() => overlay.setMode(m.mode)}
          >
            <ModeIcon mode={m.mode} />
            <span>{t(m.label)}</span>
            <kbd>{m.key}</kbd>
          </button>
        ))}
      </div>
      <p className="ov-mode-hint">{t('overlay.mode.hint')}</p>
    </div>
  );
}

function FullScreenCard({ overlay, t }: { overlay: OverlayController; t: Translate }) {
  return (
    <div className="ov-center">
      <button type="button" className="ov-card ov-fullscreen" onClick={() => void overlay.captureFullScreen()}>
        <svg width="44" height="44" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden>
          <rect x="2.5" y="4" width="19" height="13" rx="2" />
          <path d="M8.5 21h7M12 17v4" strokeLinecap="round" />
        </svg>
        <span className="ov-card-title">{t('overlay.fullscreen.cta')}</span>
        <span className="ov-card-sub">{t('overlay.fullscreen.subtitle')}</span>
      </button>
    </div>
  );
}

function windowName(w: WindowEntry): string {
  return w.title || w.app_name || `#${w.id}`;
}

function WindowPicker({
  overlay,
  windows,
  t,
}: {
  overlay: OverlayController;
  windows: WindowEntry[] | null;
  t: Translate;
}) {
  return (
    <div className="ov-picker">
      <div className="ov-picker-head">
        <h2 className="ov-picker-title">{t('overlay.window.title')}</h2>
        <p className="ov-picker-sub">{t('overlay.window.subtitle')}</p>
      </div>
      {windows === null ? (
        <p className="ov-picker-note" role="status">
          <span className="spinner" aria-hidden /> {t('overlay.window.loading')}
        </p>
      ) : windows.length === 0 ? (
        <p className="ov-picker-note" role="status">
          {t('overlay.window.empty')}
        </p>
      ) : (
        <div className="ov-windows">
          {windows.map((w) => (
            <button
              key={w.id}
              type="button"
              className="ov-card ov-window"
              data-window-id={w.id}
              onClick={() => void overlay.captureWindow(w.id)}
            >
              <span className="ov-window-title">{windowName(w)}</span>
              <span className="ov-window-meta">
                <span className="ov-window-app">{w.app_name || '·'}</span>
                <span className="ltr">
                  {w.width} × {w.height}
                </span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Prompt({
  overlay,
  preferred,
  selection,
  t,
}: {
  overlay: OverlayController;
  preferred: 'edit' | 'save';
  selection: Selection;
  t: Translate;
}) {
  // Placed once its size is known, before it is first painted (and again
  // when its size changes with the language), beside the selection.
  const card = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Point | null>(null);
  useLayoutEffect(() => {
    const box = card.current?.getBoundingClientRect();
    if (!box) return;
    const next = promptPlacement(
      selection === 'screen' ? null : selection,
      { width: window.innerWidth, height: window.innerHeight },
      { width: box.width, height: box.height },
    );
    if (!place || place.x !== next.x || place.y !== next.y) setPlace(next);
  });
  return (
    <div className="ov-prompt-layer">
      <div
        ref={card}
        className="ov-prompt"
        role="dialog"
        aria-modal="true"
        aria-labelledby="ov-prompt-title"
        style={place ? { left: place.x, top: place.y } : { visibility: 'hidden' }}
      >
        <h2 id="ov-prompt-title">{t('overlay.prompt.title')}</h2>
        <div className="ov-prompt-actions">
          <button
            type="button"
            data-action="edit"
            className={'btn ov-choice' + (preferred === 'edit' ? ' ov-choice-preferred' : '')}
            onClick={() => void overlay.edit()}
          >
            <kbd>E</kbd>
            {t('overlay.prompt.edit')}
          </button>
          <button
            type="button"
            data-action="save"
            className={'btn ov-choice' + (preferred === 'save' ? ' ov-choice-preferred' : '')}
            onClick={() => void overlay.saveAndShare()}
          >
            <kbd>S</kbd>
            {t('overlay.prompt.save')}
          </button>
        </div>
        <p className="ov-prompt-hint">{t('overlay.prompt.hint')}</p>
      </div>
    </div>
  );
}
