import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { cut, useT, type Translate } from '../i18n';
import logo from '../look/logo.svg';
import { DRIVE_UNAVAILABLE } from '../settings/driveErrors';
import { createWizard, type WizardController, type WizardState } from './wizardController';
import './wizard.css';

// Longest part of a connection error shown under the button.
const MAX_ERROR = 80;

export function Wizard({ onDone }: { onDone: () => void }) {
  const [wizard] = useState(() => createWizard(onDone));
  const state = useStore(wizard.store);
  const t = useT();
  useEffect(() => void wizard.checkDrive(), [wizard]);
  return (
    <main className="wz" data-step={state.step}>
      <div className="wz-body">
        {state.step === 'welcome' && <Welcome wizard={wizard} state={state} t={t} />}
        {state.step === 'connect' && <Connect wizard={wizard} state={state} t={t} />}
        {state.step === 'success' && <Success wizard={wizard} state={state} t={t} />}
        {state.finishError !== null && (
          <p className="wz-error" role="alert">
            {t('wizard.connect.error', { msg: cut(state.finishError, MAX_ERROR) })}
          </p>
        )}
      </div>
    </main>
  );
}

interface StepProps {
  wizard: WizardController;
  state: WizardState;
  t: Translate;
}

function Welcome({ wizard, state, t }: StepProps) {
  return (
    <>
      <img className="wz-logo" src={logo} width={96} height={96} alt="" />
      <h1 className="wz-title">{t('notify.app_name')}</h1>
      <p className="wz-lead">{t('wizard.welcome.subtitle')}</p>
      <div className="wz-actions">
        <NoAccountButton wizard={wizard} state={state} t={t} primary />
        <p className="wz-hint">{t('wizard.welcome.no_account_hint')}</p>
        <button
          type="button"
          className="btn btn-wide"
          data-action="drive"
          disabled={state.finishing || !state.driveAvailable}
          aria-describedby={state.driveAvailable ? undefined : 'wz-drive-unavailable'}
          onClick={() => wizard.chooseDrive()}
        >
          <DriveIcon />
          {t('wizard.welcome.drive')}
        </button>
        {!state.driveAvailable && (
          <p className="wz-hint" id="wz-drive-unavailable">
            {t('settings.host.drive_unavailable')}
          </p>
        )}
      </div>
    </>
  );
}

function Connect({ wizard, state, t }: StepProps) {
  const label = state.busy ? 'wizard.connect.loading' : state.error !== null ? 'wizard.connect.retry' : 'wizard.connect.btn';
  return (
    <>
      <div className="wz-mark wz-mark-drive" aria-hidden>
        <DriveIcon size={40} />
      </div>
      <h1 className="wz-title">{t('wizard.connect.title')}</h1>
      <p className="wz-lead">{t('wizard.connect.body')}</p>
      <div className="wz-actions">
        <button
          type="button"
          className="btn btn-primary btn-wide"
          data-action="connect"
          disabled={state.busy}
          aria-busy={state.busy}
          onClick={() => void wizard.connect()}
        >
          {state.busy && <span className="spinner" aria-hidden />}
          {t(label)}
        </button>
        {state.busy && <p className="wz-hint">{t('wizard.connect.browser_hint')}</p>}
        {state.error !== null && (
          <p className="wz-error" role="alert">
            {state.error === DRIVE_UNAVAILABLE
              ? t('settings.host.drive_unavailable')
              : t('wizard.connect.error', { msg: cut(state.error, MAX_ERROR) })}
          </p>
        )}
        {state.error !== null && !state.busy && (
          // After a failed connection the other host stays one press away.
          <NoAccountButton wizard={wizard} state={state} t={t} />
        )}
      </div>
    </>
  );
}

function Success({ wizard, state, t }: StepProps) {
  return (
    <>
      <div className="wz-mark wz-mark-success" aria-hidden>
        <svg width="44" height="44" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round">
          <path d="M5 12.5l4.5 4.5L19 7.5" />
        </svg>
      </div>
      <h1 className="wz-title wz-success">{t('wizard.success.connected')}</h1>
      {state.email && <p className="wz-email ltr">{state.email}</p>}
      <p className="wz-lead">{t('wizard.success.ready')}</p>
      <div className="wz-actions">
        <button
          type="button"
          className="btn btn-primary btn-wide"
          data-action="finish"
          disabled={state.finishing}
          onClick={() => void wizard.finish('drive')}
        >
          {t('wizard.success.btn')}
        </button>
      </div>
    </>
  );
}

// "Start without an account": finishes with the hosting service.
function NoAccountButton({ wizard, state, t, primary = false }: StepProps & { primary?: boolean }) {
  return (
    <button
      type="button"
      className={primary ? 'btn btn-primary btn-wide' : 'btn btn-wide'}
      data-action="no-account"
      disabled={state.finishing}
      onClick={() => void wizard.finish('pixelnook')}
    >
      {t('wizard.welcome.no_account')}
    </button>
  );
}

function DriveIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" aria-hidden>
      <path d="M8.5 3.5h7l6 10.5-3.5 6H6L2.5 14z" />
      <path d="M8.5 3.5L15 14.5h6.5M2.5 14l6.5-10.5M6 20l6.5-11" />
    </svg>
  );
}
