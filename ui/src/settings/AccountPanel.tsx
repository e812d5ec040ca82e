import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useT } from '../i18n';
import { accountErrorText } from './accountErrors';
import { CODE_LENGTH, createAccount, type AccountController, type AccountState } from './accountController';
import { Row } from './controls';
import type { GuestOffer } from './guestLinks';
import { MoveOutcome } from './MoveOutcome';
import { useOpenAddress } from './openAddress';
import { accountPage } from './product';
import type { SettingsController } from './settingsController';
import type { SettingsRecord } from './settingsRecord';

// The hosting-service account: it refreshes when shown and, while signed in,
// whenever the settings window gets the focus.
export function AccountPanel({ settings, record, offer }: { settings: SettingsController; record: SettingsRecord; offer: GuestOffer }) {
  const t = useT();
  const [account] = useState(() =>
    createAccount((email) => settings.setPixelnookEmail(email), {
      signedIn: () => void offer.check(),
      left: offer.clear,
    }),
  );
  const state = useStore(account.store);

  useEffect(() => {
    void account.show();
    const onFocus = () => {
      if (account.store.getState().panel === 'signed_in') void account.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      account.dispose();
      offer.forgetResult();
    };
  }, [account, offer]);

  const error = state.error !== null && (
    <p className="st-error st-account-error" role="alert" data-error={state.error}>
      {accountErrorText(state.error, t)}
    </p>
  );

  switch (state.panel) {
    case 'loading':
      return <div className="st-account-loading" aria-busy="true" data-panel="loading" />;
    case 'unavailable':
      return (
        <div data-panel="unavailable">
          <Row label={<span role="alert">{t('account.load_failed')}</span>}>
            <button type="button" className="btn" onClick={() => void account.show()}>
              {t('account.retry')}
            </button>
          </Row>
        </div>
      );
    case 'signed_out':
      return (
        <div data-panel="signed_out">
          <SignedOut account={account} state={state} />
          {error}
        </div>
      );
    case 'code':
      return (
        <div data-panel="code">
          <CodeForm account={account} state={state} />
          {error}
        </div>
      );
    case 'signed_in':
      return (
        <div data-panel="signed_in">
          <SignedIn account={account} state={state} relayUrl={record.relay_url} offer={offer} />
          {error}
        </div>
      );
  }
}

interface PartProps {
  account: AccountController;
  state: AccountState;
}

function SignedOut({ account, state }: PartProps) {
  const t = useT();
  return (
    <>
      <Row label={t('settings.host.no_account')} hint={t('settings.hosting.plan_hint')} />
      <Row label={t('account.free_title')} hint={t('account.free_hint')}>
        <button type="button" className="btn st-google" onClick={() => void account.signInWithGoogle()}>
          <GoogleLogo />
          {t('account.google')}
        </button>
      </Row>
      {state.googleWaiting && (
        <p className="st-account-note" role="status">
          {t('account.google_waiting')}
        </p>
      )}
      <form
        className="st-row st-email-form"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void account.sendCode();
        }}
      >
        <div className="st-row-text">
          <label className="st-row-label" htmlFor="st-account-email">
            {t('account.or_email')}
          </label>
        </div>
        <div className="st-row-control">
          <input
            id="st-account-email"
            className="st-input st-email-input ltr"
            type="email"
            autoComplete="email"
            placeholder={t('account.email_label')}
            aria-label={t('account.email_label')}
            value={state.emailField}
            onChange={(event) => account.editEmail(event.target.value)}
          />
          <button type="submit" className="btn btn-primary" disabled={state.sending}>
            {state.sending && <span className="spinner" aria-hidden />}
            {t(state.sending ? 'account.sending' : 'account.send_code')}
          </button>
        </div>
      </form>
    </>
  );
}

function CodeForm({ account, state }: PartProps) {
  const t = useT();
  const field = useRef<HTMLInputElement>(null);
  const wasVerifying = useRef(false);

  useEffect(() => field.current?.focus(), []);
  // After a refused code the field is empty and ready for the next one.
  useEffect(() => {
    if (wasVerifying.current && !state.verifying) field.current?.focus();
    wasVerifying.current = state.verifying;
  }, [state.verifying]);

  return (
    <>
      <form
        className="st-row st-code-form"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void account.verify();
        }}
      >
        <div className="st-row-text">
          <label className="st-row-label" htmlFor="st-account-code">
            {t('account.code_label')}
          </label>
          <div className="st-row-hint">{t('account.code_sent', { email: state.codeEmail })}</div>
        </div>
        <div className="st-row-control">
          <input
            id="st-account-code"
            ref={field}
            className="st-input st-code-input ltr"
            type="text"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={CODE_LENGTH}
            value={state.codeField}
            disabled={state.verifying}
            onChange={(event) => account.editCode(event.target.value)}
            onPaste={(event) => {
              // A pasted "Code: 123 456" would be cut to its first six
              // characters by the field; its digits are what counts.
              event.preventDefault();
              const input = event.currentTarget;
              const text = event.clipboardData.getData('text');
              const start = input.selectionStart ?? input.value.length;
              const end = input.selectionEnd ?? start;
              account.editCode(input.value.slice(0, start) + text + input.value.slice(end));
            }}
          />
          <button
            type="submit"
            className="btn btn-primary"
            disabled={state.verifying || state.codeField.length < CODE_LENGTH}
          >
            {state.verifying && <span className="spinner" aria-hidden />}
            {t(state.verifying ? 'account.verifying' : 'account.verify')}
          </button>
        </div>
      </form>
      <div className="st-code-links">
        <button
          type="button"
          className="btn btn-quiet"
          disabled={state.resendLeft > 0 || state.verifying}
          onClick={() => void account.resend()}
        >
          {state.resendLeft > 0 ? t('account.resend_wait', { seconds: state.resendLeft }) : t('account.resend')}
        </button>
        <button type="button" className="btn btn-quiet" disabled={state.verifying} onClick={account.changeAddress}>
          {t('account.change_email')}
        </button>
      </div>
    </>
  );
}

function SignedIn({ account, state, relayUrl, offer }: PartProps & { relayUrl: unknown; offer: GuestOffer }) {
  const t = useT();
  const page = useOpenAddress();
  const info = state.account!;
  const off = state.working;
  return (
    <>
      <Row label={<span className="ltr st-email">{info.email}</span>} hint={t('account.plan_free')}>
        <button type="button" className="btn" disabled={off} onClick={() => void account.signOut()}>
          {t('account.sign_out')}
        </button>
      </Row>
      <GuestLinksOffer account={account} offer={offer} />
      <Row label={t('account.captures_today')}>
        <span className="st-figure ltr" data-figure="captures">
          {info.captures_today} / {info.daily_captures}
        </span>
      </Row>
      <Row label={t('account.active_links')} hint={t('account.active_links_hint')}>
        <span className="st-figure ltr" data-figure="slots">
          {info.slots_used} / {info.slots}
        </span>
      </Row>
      <Row label={t('account.online_title')} hint={t('account.online_hint')}>
        <button type="button" className="btn" disabled={off} onClick={() => page.open(accountPage(relayUrl))}>
          {t('account.online_open')}
        </button>
      </Row>
      {page.error !== null && (
        <p className="st-error st-account-error" role="alert">
          {accountErrorText(page.error, t)}
        </p>
      )}
      {state.confirmingDelete ? (
        <Row label={t('account.delete_confirm')}>
          <button type="button" className="btn" disabled={off} onClick={() => account.confirmDelete(false)}>
            {t('account.delete_no')}
          </button>
          <button type="button" className="btn btn-danger" disabled={off} onClick={() => void account.deleteAccount()}>
            {t('account.delete_yes')}
          </button>
        </Row>
      ) : (
        <Row label={t('account.delete_title')} hint={t('account.delete_hint')}>
          <button type="button" className="btn btn-danger" disabled={off} onClick={() => account.confirmDelete(true)}>
            {t('account.delete')}
          </button>
        </Row>
      )}
    </>
  );
}

// Asked once after a sign-in when the guest of this install has links: the
// account may take them, or they stay apart in the history until they end.
function GuestLinksOffer({ account, offer }: { account: AccountController; offer: GuestOffer }) {
  const t = useT();
  const { count, moving, result, error } = useStore(offer.store);
  if (count === 0) {
    return result && <MoveOutcome result={result} className="st-guest-offer-outcome" />;
  }
  return (
    <div className="st-guest-offer" role="group" aria-labelledby="st-guest-offer-title" data-offer="guest">
      <Row
        label={<span id="st-guest-offer-title">{t('account.guest_offer', { count })}</span>}
        hint={t('account.guest_offer_hint')}
      >
        <button type="button" className="btn" disabled={moving} onClick={offer.decline}>
          {t('account.guest_offer_skip')}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={moving}
          onClick={async () => {
            // The figures of the account change with the links it took.
            if (await offer.accept()) void account.refresh();
          }}
        >
          {moving && <span className="spinner" aria-hidden />}
          {t(moving ? 'history.guest_moving' : 'history.guest_move')}
        </button>
      </Row>
      {error !== null && (
        <p className="st-error st-account-error" role="alert" data-error={error}>
          {accountErrorText(error, t)}
        </p>
      )}
    </div>
  );
}

// Google's "G", for the "Continue with Google" button.
function GoogleLogo() {
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden>
      <path fill="#EA4335" d="M9 3.48c1.69 0 2.83.73 3.48 1.34l2.54-2.48C13.46.89 11.43 0 9 0 5.48 0 2.44 2.02.96 4.96l2.91 2.26C4.6 5.05 6.62 3.48 9 3.48z" />
      <path fill="#4285F4" d="M17.64 9.2c0-.74-.06-1.28-.19-1.84H9v3.34h4.96c-.1.83-.64 2.08-1.84 2.92l2.84 2.2c1.7-1.57 2.68-3.88 2.68-6.62z" />
      <path fill="#FBBC05" d="M3.88 10.78A5.54 5.54 0 0 1 3.58 9c0-.62.11-1.22.29-1.78L.96 4.96A9 9 0 0 0 0 9c0 1.45.35 2.82.96 4.04l2.92-2.26z" />
      <path fill="#34A853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.84-2.2c-.76.53-1.78.9-3.12.9-2.38 0-4.4-1.57-5.12-3.74L.97 13.04C2.45 15.98 5.48 18 9 18z" />
    </svg>
  );
}
