import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { displayHotkey, recordPress } from './hotkeys';

// How long "Shortcut saved" stays.
export const SAVED_MS = 3000;

// Only one recorder records at a time: starting one stops the one before.
let stopRecording: (() => void) | null = null;

export interface KeyRecorderProps {
  hotkey: string;
  // Saves a recorded combination; answers whether it was saved.
  onSave: (hotkey: string) => Promise<boolean>;
  // Start recording as soon as the recorder is shown, and again after a
  // failed save (the New shortcut panel).
  eager?: boolean;
  // What cancelling also does (the New shortcut panel closes).
  onCancel?: () => void;
}

// Records a key combination. While recording, every key press on the page
// comes here first and goes no further.
export function KeyRecorder({ hotkey, onSave, eager = false, onCancel }: KeyRecorderProps) {
  const t = useT();
  const [recording, setRecording] = useState(eager);
  const [saved, setSaved] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  // Keys pressed while recording whose release must not reach the page
  // either: a recorded Space would otherwise press the focused button.
  const swallow = useRef(new Set<string>());
  const latest = useRef({ onSave, onCancel, eager });
  latest.current = { onSave, onCancel, eager };

  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (latest.current.eager) button.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const onKeyUp = (event: KeyboardEvent) => {
      if (!swallow.current.delete(event.code)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keyup', onKeyUp, true);
    return () => window.removeEventListener('keyup', onKeyUp, true);
  }, []);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  useEffect(() => {
    if (!recording) return;
    // Stopped by another recorder: as if cancelled.
    const stop = () => {
      setRecording(false);
      latest.current.onCancel?.();
    };
    stopRecording?.();
    stopRecording = stop;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      swallow.current.add(event.code);
      const press = recordPress(event);
      if (press.kind === 'ignore') return;
      setRecording(false);
      if (press.kind === 'cancel') {
        latest.current.onCancel?.();
        return;
      }
      void latest.current.onSave(press.hotkey).then((ok) => {
        if (!mounted.current) return;
        if (ok) setSaved(true);
        else if (latest.current.eager) setRecording(true);
      });
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      if (stopRecording === stop) stopRecording = null;
    };
  }, [recording]);

  function toggle(): void {
    if (recording) {
      setRecording(false);
      onCancel?.();
    } else {
      setSaved(false);
      setRecording(true);
    }
  }

  const message = recording ? t('settings.shortcut.recording') : saved ? t('settings.shortcut.saved') : '';
  return (
    <div className="st-recorder" data-recording={recording}>
      <div className="st-recorder-line">
        <span className="st-recorder-keys ltr">{recording ? '…' : displayHotkey(hotkey)}</span>
        <button
          ref={button}
          type="button"
          className={'btn st-recorder-btn' + (recording ? ' btn-primary' : '')}
          onClick={toggle}
        >
          {t(recording ? 'settings.shortcut.cancel' : 'settings.shortcut.edit')}
        </button>
      </div>
      <p className={'st-recorder-msg' + (recording ? ' st-recording' : ' st-recorder-ok')} role="status" aria-live="polite">
        {message}
      </p>
    </div>
  );
}
