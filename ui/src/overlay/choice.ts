// The capture shortcut's settings and what the overlay remembers of a choice.

export type CaptureMode = 'ask' | 'region' | 'full_screen' | 'active_window';
export type AfterAction = 'ask' | 'share' | 'annotate';
export type SelectionMode = 'region' | 'fullScreen' | 'window';
export type Action = 'edit' | 'save';

export interface Trigger {
  mode: CaptureMode;
  after: AfterAction;
  last_mode: SelectionMode | null;
  last_after: Action | null;
}

export const DEFAULT_TRIGGER: Trigger = { mode: 'ask', after: 'ask', last_mode: null, last_after: null };

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | null {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}

// Reads a "trigger-screenshot" payload. Anything unexpected counts as "ask"
// or as nothing remembered, so an odd payload still opens the overlay.
export function parseTrigger(payload: unknown): Trigger {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  return {
    mode: oneOf(p.mode, ['ask', 'region', 'full_screen', 'active_window'] as const) ?? 'ask',
    after: oneOf(p.after, ['ask', 'share', 'annotate'] as const) ?? 'ask',
    last_mode: oneOf(p.last_mode, ['region', 'fullScreen', 'window'] as const),
    last_after: oneOf(p.last_after, ['edit', 'save'] as const),
  };
}

// The selection mode the overlay opens in.
export function openingMode(trigger: Trigger): SelectionMode {
  if (trigger.mode === 'region') return 'region';
  return trigger.last_mode ?? 'region';
}

export interface RememberedChoice {
  mode: SelectionMode | null;
  after: Action | null;
}

// Only what the user chose is remembered: the mode when the shortcut asks for
// it, the action when the shortcut asks for that. Null when nothing is to be
// stored.
export function choiceToRemember(trigger: Trigger, usedMode: SelectionMode, action: Action): RememberedChoice | null {
  const mode = trigger.mode === 'ask' ? usedMode : null;
  const after = trigger.after === 'ask' ? action : null;
  return mode === null && after === null ? null : { mode, after };
}
