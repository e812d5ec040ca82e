import { useEffect, useState } from 'react';
import { shell } from '../bridge';
import { useT } from '../i18n';
import { LANGUAGE_NAMES, LANGUAGES } from '../i18n/languages';
import { Panel, Row, Switch } from './controls';
import type { SettingsController } from './settingsController';
import type { SettingsRecord } from './settingsRecord';
import { UpdatePanel } from './UpdatePanel';
import type { Updater } from './updateController';

export function GeneralSection({
  settings,
  record,
  updater,
}: {
  settings: SettingsController;
  record: SettingsRecord;
  updater: Updater;
}) {
  const t = useT();
  const startup = useStartWithComputer();
  return (
    <>
      <Panel title={t('settings.general.app')}>
        <Row label={t('settings.general.startup')} hint={t('settings.general.startup_hint')}>
          <Switch on={startup.on} label={t('settings.general.startup')} onChange={startup.change} />
        </Row>
        <Row label={t('settings.general.notify')} hint={t('settings.general.notify_hint')}>
          <Switch
            on={record.notify_link}
            label={t('settings.general.notify')}
            onChange={(on) => void settings.setNotifyLink(on)}
          />
        </Row>
        <Row
          label={<label htmlFor="st-language">{t('settings.general.language')}</label>}
          hint={t('settings.general.language_hint')}
        >
          <select
            id="st-language"
            className="st-select"
            value={record.language}
            onChange={(event) => void settings.setLanguage(event.target.value)}
          >
            <option value="auto">{t('settings.general.language_auto')}</option>
            {LANGUAGES.map((code) => (
              <option key={code} value={code} lang={code}>
                {LANGUAGE_NAMES[code]}
              </option>
            ))}
          </select>
        </Row>
      </Panel>
      <Panel title={t('settings.general.updates')}>
        <UpdatePanel updater={updater} />
      </Panel>
    </>
  );
}

// The start-with-the-computer switch: off until the window shell answers,
// and changed only when the shell has done it.
function useStartWithComputer() {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let alive = true;
    shell
      .autostartIsEnabled()
      .then((enabled) => {
        if (alive && typeof enabled === 'boolean') setOn(enabled);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  const change = (wanted: boolean) => {
    void (wanted ? shell.autostartEnable() : shell.autostartDisable())
      .then(() => setOn(wanted))
      .catch(() => undefined);
  };
  return { on, change };
}
