import { useState } from 'react';
import { useStore } from 'zustand';
import { useT, type Translate } from '../i18n';
import type { AfterAction, CaptureMode } from '../overlay/choice';
import { saveErrorText } from './captureErrors';
import { KeyCaps, OptionButtons, Panel, Row } from './controls';
import { hotkeyCaps } from './hotkeys';
import { Icon } from './icons';
import { KeyRecorder } from './KeyRecorder';
import { lastChoiceSummary } from './lastChoice';
import type { SettingsController } from './settingsController';
import { AFTERS, MAX_PROFILES, MODES, type CaptureProfile, type SettingsRecord } from './settingsRecord';

// The capture shortcuts, each a card that opens to its settings, and the
// remembered last choice.
export function CaptureSection({ settings, record }: { settings: SettingsController; record: SettingsRecord }) {
  const t = useT();
  const openCard = useStore(settings.store, (s) => s.openCard);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const profiles = record.profiles;

  async function save(list: CaptureProfile[]): Promise<boolean> {
    setError(null);
    const outcome = await settings.saveProfiles(list);
    if (!outcome.ok) setError(outcome.error);
    return outcome.ok;
  }

  const change = (index: number, change: Partial<CaptureProfile>) =>
    save(profiles.map((p, i) => (i === index ? { ...p, ...change } : p)));

  async function remove(index: number): Promise<void> {
    if (await save(profiles.filter((_, i) => i !== index))) settings.setOpenCard(0);
  }

  async function add(hotkey: string): Promise<boolean> {
    const list = [...profiles, { hotkey, mode: 'ask' as const, after: 'ask' as const }];
    const ok = await save(list);
    if (ok) {
      setAdding(false);
      settings.setOpenCard(list.length - 1);
    }
    return ok;
  }

  return (
    <>
      <section className="st-group">
        <h2 className="st-group-title">
          {t('settings.capture.shortcuts', { count: profiles.length, max: MAX_PROFILES })}
        </h2>
        <div className="st-cards">
          {profiles.map((profile, index) => (
            <ShortcutCard
              key={index}
              index={index}
              profile={profile}
              open={openCard === index}
              deletable={profiles.length > 1}
              t={t}
              onToggle={() => settings.setOpenCard(openCard === index ? null : index)}
              onChange={(c) => change(index, c)}
              onDelete={() => void remove(index)}
            />
          ))}
          {adding && (
            <div className="st-card st-card-new">
              <h3 className="st-card-new-title">{t('settings.capture.new')}</h3>
              <KeyRecorder hotkey="" eager onSave={add} onCancel={() => setAdding(false)} />
            </div>
          )}
          {!adding && profiles.length < MAX_PROFILES && (
            <button type="button" className="st-add" onClick={() => setAdding(true)}>
              <Icon name="plus" />
              {t('settings.capture.add')}
            </button>
          )}
        </div>
        {error !== null && (
          <p className="st-error" role="alert" data-error={error}>
            {saveErrorText(t, error)}
          </p>
        )}
      </section>
      <LastChoiceRow settings={settings} record={record} t={t} />
    </>
  );
}

interface CardProps {
  index: number;
  profile: CaptureProfile;
  open: boolean;
  deletable: boolean;
  t: Translate;
  onToggle: () => void;
  onChange: (change: Partial<CaptureProfile>) => Promise<boolean>;
  onDelete: () => void;
}

// The card's summary says what happens in words of its own where an option's
// label alone does not: "Ask · Ask" would tell nobody what is asked.
function summaryKey(group: 'mode' | 'after', value: string): string {
  return value === 'ask' ? `settings.${group}.ask.summary` : `settings.${group}.${value}`;
}

function ShortcutCard({ index, profile, open, deletable, t, onToggle, onChange, onDelete }: CardProps) {
  const share = profile.after === 'share';
  const bodyId = `st-card-body-${index}`;
  return (
    <div className={'st-card' + (open ? ' st-card-open' : '')} data-card={index}>
      <button type="button" className="st-card-head" aria-expanded={open} aria-controls={open ? bodyId : undefined} onClick={onToggle}>
        <KeyCaps caps={hotkeyCaps(profile.hotkey)} />
        <span className="st-card-summary">
          {t(summaryKey('mode', profile.mode))} · {t(summaryKey('after', profile.after))}
        </span>
        {share && (
          <span className="st-no-confirm">
            <Icon name="warning" size={16} />
            {t('settings.capture.no_confirm')}
          </span>
        )}
        <Icon name="chevron" className="st-chevron" />
      </button>
      {open && (
        <div className="st-card-body" id={bodyId}>
          <div className="st-field">
            <h3 className="st-field-title">{t('settings.capture.what')}</h3>
            <p className="st-field-help">{t(`settings.mode.${profile.mode}.help`)}</p>
            <OptionButtons<CaptureMode>
              label={t('settings.capture.what')}
              options={MODES.map((m) => ({ value: m, label: t(`settings.mode.${m}`) }))}
              value={profile.mode}
              onChoose={(mode) => void onChange({ mode })}
            />
          </div>
          <div className="st-field">
            <h3 className="st-field-title">{t('settings.capture.after')}</h3>
            <p className="st-field-help">{t(`settings.after.${profile.after}.help`)}</p>
            <OptionButtons<AfterAction>
              label={t('settings.capture.after')}
              options={AFTERS.map((a) => ({ value: a, label: t(`settings.after.${a}`) }))}
              value={profile.after}
              onChoose={(after) => void onChange({ after })}
            />
            {share && (
              <p className="st-warning" role="note">
                <Icon name="warning" />
                <span>{t('settings.after.share.warning')}</span>
              </p>
            )}
          </div>
          <KeyRecorder hotkey={profile.hotkey} onSave={(hotkey) => onChange({ hotkey })} />
          {deletable && (
            <button type="button" className="btn btn-danger st-card-delete" onClick={onDelete}>
              <Icon name="trash" />
              {t('settings.capture.delete')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function LastChoiceRow({ settings, record, t }: { settings: SettingsController; record: SettingsRecord; t: Translate }) {
  const summary = lastChoiceSummary(t, record.last_choice);
  return (
    <Panel title={t('settings.memory.title')}>
      <Row
        label={summary === null ? t('settings.memory.none') : t('settings.memory.value', { choice: summary })}
        hint={t('settings.memory.desc')}
      >
        <button
          type="button"
          className="btn"
          data-action="reset-choice"
          disabled={summary === null}
          onClick={() => void settings.resetLastChoice()}
        >
          {t('settings.memory.reset')}
        </button>
      </Row>
    </Panel>
  );
}
