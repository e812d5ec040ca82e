// The annotator window: one capture to draw on, then Done hands the result to
// the overlay for upload, or Cancel throws the drawing away (after asking,
// when there is a drawing to lose).

import type Konva from 'konva';
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useStore } from 'zustand';
import { emit, errorText, invoke, listen, shell } from '../bridge';
import { cut, useT } from '../i18n';
import { useWindowTitle } from '../shell/windowTitle';
import { captureImageUrl } from './captureUrl';
import { DiscardPrompt } from './DiscardPrompt';
import { DrawingCanvas } from './DrawingCanvas';
import { renderPng } from './exportPicture';
import { isTypingTarget, keyAction } from './keys';
import type { Capture } from './ShapeNode';
import { displaySize, type Size } from './shapes';
import { createDrawingStore, type DrawingStoreApi } from './store';
import { Toolbar } from './Toolbar';
import { viewScale, type Zoom } from './view';
import './annotator.css';

const MAX_ERROR_TEXT = 200;

type Loaded = { capture: Capture; scale: number } | { error: string } | null;

function initialPath(): string | null {
  const path = new URLSearchParams(window.location.search).get('path');
  return path ? path : null;
}

function discard(path: string | null): void {
  if (path) invoke('discard_capture', { imagePath: path }).catch(() => undefined);
}

export function Annotator() {
  const t = useT();
  useWindowTitle('annotator.window_title');
  const [store] = useState(createDrawingStore);
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [exporting, setExporting] = useState(false);
  const exportingRef = useRef(false);
  const stageRef = useRef<Konva.Stage | null>(null);
  const loadToken = useRef(0);
  // The capture file shown. Once nothing will use it again (its drawing was
  // stored, the drawing was cancelled, or another capture took its place) it
  // is deleted, so that an original under a blur does not wait in the
  // captures folder until the next start.
  const shownPath = useRef<string | null>(null);
  const past = useStore(store, (s) => s.past.length);
  const future = useStore(store, (s) => s.future.length);
  const drawn = useStore(store, (s) => s.shapes.length > 0);
  const [zoom, setZoom] = useState<Zoom>('fit');
  const [asking, setAsking] = useState(false);
  const area = useRef<HTMLElement>(null);
  const room = useRoom(area);

  const load = useCallback(
    (path: string) => {
      if (shownPath.current !== path) discard(shownPath.current);
      shownPath.current = path;
      const token = ++loadToken.current;
      store.getState().reset();
      setLoaded(null);
      setZoom('fit');
      setAsking(false);
      const image = new Image();
      image.crossOrigin = 'anonymous';
      image.onload = () => {
        if (token !== loadToken.current) return;
        const natural = { width: image.naturalWidth, height: image.naturalHeight };
        const { scale, ...display } = displaySize(natural);
        setLoaded({ capture: { image, natural, display, pixelRatio: window.devicePixelRatio || 1 }, scale });
      };
      image.onerror = () => {
        if (token === loadToken.current) setLoaded({ error: 'image load failed' });
      };
      image.src = (captureImageUrl(path) ?? path) + '?t=' + Date.now();
    },
    [store],
  );

  useEffect(() => {
    const path = initialPath();
    if (path) load(path);
    return listen<{ path?: unknown }>('annotator-load', (payload) => {
      if (payload && typeof payload.path === 'string') load(payload.path);
    });
  }, [load]);

  const ready = loaded !== null && 'capture' in loaded;
  useKeys(store, ready && !asking);
  const view = ready ? viewScale(zoom, loaded.capture.display, loaded.scale, loaded.capture.pixelRatio, room) : 1;

  const done = async () => {
    if (exportingRef.current || !loaded || !('capture' in loaded)) return;
    exportingRef.current = true;
    setExporting(true);
    try {
      const bytes = await renderPng(stageRef.current, loaded.capture, loaded.scale);
      const path = await invoke<string>('write_annotated_image', { bytes });
      discard(shownPath.current);
      shownPath.current = null;
      store.getState().reset();
      await shell.hide().catch(() => undefined);
      await emit('upload-from-path', { path });
    } catch (error) {
      await shell.notify(t('notify.error'), cut(errorText(error), MAX_ERROR_TEXT)).catch(() => undefined);
    } finally {
      exportingRef.current = false;
      setExporting(false);
    }
  };

  const throwAway = () => {
    setAsking(false);
    discard(shownPath.current);
    shownPath.current = null;
    store.getState().reset();
    void shell.hide().catch(() => undefined);
  };
  // A drawing is not thrown away without asking; an untouched capture is.
  const cancel = () => {
    if (store.getState().shapes.length > 0) setAsking(true);
    else throwAway();
  };

  return (
    <main className="an">
      <Toolbar store={store} />
      <section className="an-area" ref={area}>
        {loaded === null && <p className="an-status">{t('annotator.loading')}</p>}
        {loaded !== null && 'error' in loaded && (
          <p className="an-status an-error" role="alert">
            {loaded.error}
          </p>
        )}
        {ready && <DrawingCanvas store={store} capture={loaded.capture} stageRef={stageRef} view={view} />}
      </section>
      <div className="an-actions">
        <div className="an-zoom" role="group" aria-label={t('annotator.zoom')}>
          {(['fit', 'actual'] as const).map((each) => (
            <button
              key={each}
              type="button"
              className={'btn an-zoom-btn' + (zoom === each ? ' an-current' : '')}
              aria-pressed={zoom === each}
              data-zoom={each}
              disabled={!ready}
              onClick={() => setZoom(each)}
            >
              {t(each === 'fit' ? 'annotator.zoom.fit' : 'annotator.zoom.actual')}
            </button>
          ))}
        </div>
        <span className="an-actions-gap" />
        <button
          type="button"
          className="btn an-history"
          title={`${t('annotator.undo')} (Ctrl+Z)`}
          aria-label={t('annotator.undo')}
          disabled={past === 0}
          onClick={() => store.getState().undo()}
        >
          <span className="an-history-glyph" aria-hidden="true">
            ↶
          </span>
        </button>
        <button
          type="button"
          className="btn an-history"
          title={`${t('annotator.redo')} (Ctrl+Y)`}
          aria-label={t('annotator.redo')}
          disabled={future === 0}
          onClick={() => store.getState().redo()}
        >
          <span className="an-history-glyph" aria-hidden="true">
            ↷
          </span>
        </button>
        <button type="button" className="btn" disabled={exporting} onClick={cancel}>
          {t('annotator.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={exporting || !ready} onClick={() => void done()}>
          {t('annotator.done')}
        </button>
      </div>
      {asking && drawn && <DiscardPrompt onDiscard={throwAway} onKeep={() => setAsking(false)} />}
    </main>
  );
}

// The room the canvas area leaves for the picture (its size without padding),
// followed as the window is resized.
function useRoom(area: RefObject<HTMLElement | null>): Size | null {
  const [room, setRoom] = useState<Size | null>(null);
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const measure = () => {
      const style = getComputedStyle(element);
      const width = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const height = element.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      setRoom((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [area]);
  return room;
}

// The window's keys, while a capture is on screen. Keys typed into a text box
// or another input are left to it.
function useKeys(store: DrawingStoreApi, active: boolean) {
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (isTypingTarget(event.target)) return;
      const action = keyAction(event);
      if (!action) return;
      event.preventDefault();
      const s = store.getState();
      if (action.kind === 'undo') s.undo();
      else if (action.kind === 'redo') s.redo();
      else if (action.kind === 'tool') s.setTool(action.tool);
      else if (s.selectedId) s.deleteShape(s.selectedId);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store, active]);
}

