import { shell } from '../bridge';
import { useT } from '../i18n';
import logo from '../look/logo.svg';
import { Row } from './controls';
import { Icon } from './icons';
import { pageLabel, PRODUCT } from './product';

// Stands for a value inside a translated text until the value is put in as
// its own left-to-right element.
const MARK = '\u0000';

function withLtrValue(text: string, value: string) {
  const [before = '', after = ''] = text.split(MARK);
  return (
    <>
      {before}
      <span className="ltr">{value}</span>
      {after}
    </>
  );
}

export function AboutSection() {
  const t = useT();
  return (
    <>
      <div className="st-about">
        <img src={logo} width={72} height={72} alt="" />
        <div>
          <p className="st-about-name">{PRODUCT.name}</p>
          <p className="st-about-version">{withLtrValue(t('about.version', { version: MARK }), PRODUCT.version)}</p>
        </div>
      </div>
      <p className="st-about-desc">{t('about.description')}</p>
      <div className="st-panel">
        <Row label={t('about.author')}>
          <span className="st-about-value">{PRODUCT.author}</span>
        </Row>
        <Row label={t('about.github')}>
          <button
            type="button"
            className="btn st-link"
            onClick={() => void shell.openUrl(PRODUCT.authorPage).catch(() => undefined)}
          >
            <span className="ltr">{pageLabel(PRODUCT.authorPage)}</span>
            <Icon name="external" size={16} />
          </button>
        </Row>
        <Row label={t('about.license')}>
          <span className="st-about-value ltr">{PRODUCT.licenceName}</span>
        </Row>
      </div>
      <pre className="st-licence ltr" dir="ltr" tabIndex={0} aria-label={PRODUCT.licenceName}>
        {PRODUCT.licenceText}
      </pre>
    </>
  );
}
