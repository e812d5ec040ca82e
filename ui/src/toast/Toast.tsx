import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { listen } from '../bridge';
import { useT } from '../i18n';
import { SteadyText } from '../look/SteadyText';
import { uploadErrorMessage } from '../overlay/uploadErrors';
import { Backdrop } from '../shell/Backdrop';
import { makePageTransparent } from '../shell/transparent';
import { createToast } from './toastController';
import { TOAST_VIEWS, type ToastIcon } from './toastStates';
import './toast.css';

// The uploader toast: one card that fills its small window.
export function Toast() {
  const [toast] = useState(createToast);
  const state = useStore(toast.store, (s) => s.state);
  const error = useStore(toast.store, (s) => s.error);
  const t = useT();

  useEffect(() => {
    // The toast window stays see-through for the page's whole life.
    makePageTransparent();
    const stop = listen('toast-state', (payload) => toast.receive(payload));
    return () => {
      stop();
      toast.dispose();
    };
  }, [toast]);

  const view = TOAST_VIEWS[state];
  return (
    <>
      <Backdrop />
      <div className={'toast toast-' + view.look} role="status" aria-live="polite" data-state={state}>
        <Icon icon={view.icon} />
        <div className="toast-text">
          <p className="toast-title">{t(view.title)}</p>
          <p className="toast-subtitle">{view.subtitle === null ? uploadErrorMessage(error, t) : t(view.subtitle)}</p>
        </div>
        {(view.button === 'delete' || view.button === 'deleting') && (
          <button
            type="button"
            className="btn btn-danger toast-action"
            disabled={view.button === 'deleting'}
            onClick={() => void toast.deleteLast()}
          >
            {view.button === 'deleting' && <span className="spinner" aria-hidden />}
            {/* "Delete" keeps the room of the spinner and "Deleting…" beside it. */}
            <SteadyText
              text={t(view.button === 'deleting' ? 'uploader.deleting' : 'uploader.delete')}
              other={t(view.button === 'deleting' ? 'uploader.delete' : 'uploader.deleting')}
              className={view.button === 'deleting' ? undefined : 'toast-spinner-room'}
            />
          </button>
        )}
        {view.button === 'sign_up' && (
          <button type="button" className="btn btn-primary toast-action" onClick={() => toast.signUp()}>
            {t('uploader.limit.action')}
          </button>
        )}
      </div>
    </>
  );
}

function Icon({ icon }: { icon: ToastIcon }) {
  if (icon === 'spinner') return <span className="toast-icon toast-spinner" aria-hidden />;
  return (
    <span className={'toast-icon toast-badge toast-badge-' + icon} aria-hidden>
      <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round">
        {icon === 'check' ? <path d="M3.5 8.5l3 3 6-7" /> : <path d="M4.5 4.5l7 7M11.5 4.5l-7 7" />}
      </svg>
    </span>
  );
}
