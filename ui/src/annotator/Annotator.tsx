// The annotator window: one capture to draw on, then Done hands the result to
// the overlay for upload, or Cancel throws the drawing away.

import type Konva from 'konva';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { emit, errorText, invoke, listen, shell } from '../bridge';
import { cut, useT } from '../i18n';
import { useWindowTitle } from '../shell/windowTitle';
import { captureImageUrl } from './captureUrl';
import { DrawingCanvas } from './DrawingCanvas';
import { renderPng } from './exportPicture';
import { isTypingTarget, keyAction } from './keys';
import type { Capture } from './ShapeNode';
import { displaySize } from './shapes';
import { createDrawingStore, type DrawingStoreApi } from './store';
import { Toolbar } from './Toolbar';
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

  const load = useCallback(
    (path: string) => {
      if (shownPath.current !== path) discard(shownPath.current);
      shownPath.current = path;
      const token = ++loadToken.current;
      store.getState().reset();
      setLoaded(null);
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
  useKeys(store, ready);

  const done = async () => {
    if (exportingRef.current || !loaded || !('capture' in loaded)) return;
    exportingRef.current = true;
    setExporting(true);
    try {
      const bytes = await renderPng(stageRef.current, loaded.scale);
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

  const cancel = () => {
    discard(shownPath.current);
    shownPath.current = null;
    store.getState().reset();
    void shell.hide().catch(() => undefined);
  };

  return (
    <main className="an">
      <Toolbar store={store} />
      <section className="an-area">
        {loaded === null && <p className="an-status">{t('annotator.loading')}</p>}
        {loaded !== null && 'error' in loaded && (
          <p className="an-status an-error" role="alert">
            {loaded.error}
          </p>
        )}
        {ready && <DrawingCanvas store={store} capture={loaded.capture} stageRef={stageRef} />}
      </section>
      <div className="an-actions">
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
    </main>
  );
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

