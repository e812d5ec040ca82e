import { useEffect, useRef, useState } from 'react';
import { shell } from '../bridge';
import { useT } from '../i18n';
import { displayHotkey, heldModifiers, recordPress } from './hotkeys';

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

// Holds the program's global shortcuts suspended until the answer is called
// (once; later calls do nothing).
function suspendShortcuts(): () => void {
  void shell.suspendShortcuts().catch(() => undefined);
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    void shell.resumeShortcuts().catch(() => undefined);
  };
}

// Records a key combination. While recording, every key press on the page
// comes here first and goes no further, the program's own shortcuts are
// suspended (so pressing one records it instead of starting a capture), and
// the modifiers held so far are shown. Recording stops when the window hides
// or loses the keyboard, as if cancelled.
export function KeyRecorder({ hotkey, onSave, eager = false, onCancel }: KeyRecorderProps) {
  const t = useT();
  const [recording, setRecording] = useState(eager);
  const [held, setHeld] = useState<string[]>([]);
  const [saved, setSaved] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  // Keys pressed while recording whose release must not reach the page
  // either: a recorded Space would otherwise press the focused button.
  const swallow = useRef(new Set<string>());
  const latest = useRef({ onSave, onCancel, eager });
  latest.current = { onSave, onCancel, eager };
  const recordingNow = useRef(recording);
  recordingNow.current = recording;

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
      if (recordingNow.current) setHeld(heldModifiers(event));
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
    // The recorder before lets go of the shortcuts first: the back end keeps
    // one suspension per window, which this one then takes.
    stopRecording?.();
    const resume = suspendShortcuts();
    setHeld([]);
    // Stopped by another recorder, or the window went away: as if cancelled.
    const stop = () => {
      resume();
      setRecording(false);
      latest.current.onCancel?.();
    };
    stopRecording = stop;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      swallow.current.add(event.code);
      setHeld(heldModifiers(event));
      const press = recordPress(event);
      if (press.kind === 'ignore') return;
      // The shortcuts are back before the combination is saved, so the save
      // registers the new set as it is.
      resume();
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
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') stop();
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('blur', stop);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('blur', stop);
      document.removeEventListener('visibilitychange', onVisibility);
      if (stopRecording === stop) stopRecording = null;
      resume();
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
        <span className="st-recorder-keys ltr">
          {recording ? [...held, '…'].join(' + ') : displayHotkey(hotkey)}
        </span>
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
