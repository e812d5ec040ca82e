// The column of tools, colours and stroke widths on the left of the window.

import type { ReactNode } from 'react';
import { useStore } from 'zustand';
import { useT } from '../i18n';
import type { DrawingStoreApi } from './store';
import { PALETTE, STROKE_WIDTHS, TOOLS, type Tool } from './shapes';

export function Toolbar({ store }: { store: DrawingStoreApi }) {
  const t = useT();
  const tool = useStore(store, (s) => s.tool);
  const color = useStore(store, (s) => s.color);
  const strokeWidth = useStore(store, (s) => s.strokeWidth);
  const { setTool, setColor, setStrokeWidth } = store.getState();

  return (
    <div className="an-toolbar" role="toolbar" aria-orientation="vertical">
      {TOOLS.map(({ tool: each, key, label: labelKey }) => {
        const label = `${t(labelKey)} (${key})`;
        return (
          <button
            key={each}
            type="button"
            className={'an-tool' + (each === tool ? ' an-current' : '')}
            title={label}
            aria-label={label}
            aria-pressed={each === tool}
            data-tool={each}
            onClick={() => setTool(each)}
          >
            {TOOL_ICONS[each]}
          </button>
        );
      })}
      <hr className="an-divider" />
      <div className="an-colors">
        {PALETTE.map((value) => (
          <button
            key={value}
            type="button"
            className={'an-color' + (value.toLowerCase() === color.toLowerCase() ? ' an-current' : '')}
            style={{ background: value }}
            title={value}
            aria-label={`${t('annotator.color')}: ${value}`}
            aria-pressed={value.toLowerCase() === color.toLowerCase()}
            onClick={() => setColor(value)}
          />
        ))}
      </div>
      <input
        type="color"
        className="an-picker"
        value={color.toLowerCase()}
        aria-label={t('annotator.color')}
        title={t('annotator.color')}
        onChange={(event) => setColor(event.target.value.toUpperCase())}
      />
      <hr className="an-divider" />
      {STROKE_WIDTHS.map((width) => (
        <button
          key={width}
          type="button"
          className={'an-width' + (width === strokeWidth ? ' an-current' : '')}
          title={`${t('annotator.stroke')}: ${width}px`}
          aria-label={`${t('annotator.stroke')}: ${width}px`}
          aria-pressed={width === strokeWidth}
          onClick={() => setStrokeWidth(width)}
        >
          <span className="an-width-dot" style={{ width: width + 4, height: width + 4, background: color }} />
        </button>
      ))}
    </div>
  );
}

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      {children}
    </svg>
  );
}

const TOOL_ICONS: Record<Tool, ReactNode> = {
  select: (
    <Icon>
      <path d="M5 3l14 8-6 2-3 6z" />
    </Icon>
  ),
  pen: (
    <Icon>
      <path d="M4 20c3-1 4-4 7-7l6-6 2 2-6 6c-3 3-6 4-9 5z" />
    </Icon>
  ),
  rectangle: (
    <Icon>
      <rect x="4" y="6" width="16" height="12" rx="1" />
    </Icon>
  ),
  circle: (
    <Icon>
      <ellipse cx="12" cy="12" rx="8" ry="6.5" />
    </Icon>
  ),
  arrow: (
    <Icon>
      <path d="M5 19L19 5M10 5h9v9" />
    </Icon>
  ),
  text: (
    <Icon>
      <path d="M5 6V4h14v2M12 4v16M9 20h6" />
    </Icon>
  ),
  blur: (
    <Icon>
      <circle cx="7" cy="7" r="1.5" />
      <circle cx="12" cy="7" r="1.5" />
      <circle cx="17" cy="7" r="1.5" />
      <circle cx="7" cy="12" r="1.5" />
      <circle cx="12" cy="12" r="1.5" />
      <circle cx="17" cy="12" r="1.5" />
      <circle cx="7" cy="17" r="1.5" />
      <circle cx="12" cy="17" r="1.5" />
      <circle cx="17" cy="17" r="1.5" />
    </Icon>
  ),
};
