import { Fragment, type ReactNode } from 'react';

// The controls every settings section is built from.

// A switch: a button with the switch role, its knob at the start side when off.
export function Switch({ on, label, onChange }: { on: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      className={'st-switch' + (on ? ' st-switch-on' : '')}
      aria-checked={on}
      aria-label={label}
      onClick={() => onChange(!on)}
    >
      <span className="st-knob" aria-hidden />
    </button>
  );
}

export interface Option<T extends string> {
  value: T;
  label: string;
}

// A group of toggle buttons; the current one is pressed.
export function OptionButtons<T extends string>({
  label,
  options,
  value,
  onChoose,
}: {
  label: string;
  options: Option<T>[];
  value: T;
  onChoose: (value: T) => void;
}) {
  return (
    <div className="st-options" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={'st-option' + (o.value === value ? ' st-option-on' : '')}
          aria-pressed={o.value === value}
          data-value={o.value}
          onClick={() => onChoose(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

// A rounded panel of rows under a small title.
export function Panel({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={'st-group' + (className ? ' ' + className : '')}>
      <h2 className="st-group-title">{title}</h2>
      <div className="st-panel">{children}</div>
    </section>
  );
}

// A row: bold label, optional grey hint, the control at the end.
export function Row({ label, hint, children, id }: { label: ReactNode; hint?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="st-row" id={id}>
      <div className="st-row-text">
        <div className="st-row-label">{label}</div>
        {hint && <div className="st-row-hint">{hint}</div>}
      </div>
      {children && <div className="st-row-control">{children}</div>}
    </div>
  );
}

// A hotkey as key caps joined by "+", always left to right: without the
// signs, a right-to-left reader takes the separate caps from the right and
// reads "Print Screen, Ctrl" where the recorder's field reads
// "Ctrl + Print Screen".
export function KeyCaps({ caps }: { caps: string[] }) {
  return (
    <span className="st-caps ltr">
      {caps.map((cap, i) => (
        <Fragment key={i}>
          {i > 0 && (
            <span className="st-caps-plus" aria-hidden="true">
              +
            </span>
          )}
          <kbd>{cap}</kbd>
        </Fragment>
      ))}
    </span>
  );
}
