import type { Action, AfterAction, CaptureMode, SelectionMode } from '../overlay/choice';

// The settings record as get_config answers it, with the fields the settings
// window reads. Other fields ride along untouched.

export type Host = 'pixelnook' | 'drive';

export interface CaptureProfile {
  hotkey: string;
  mode: CaptureMode;
  after: AfterAction;
}

export interface LastChoice {
  mode?: SelectionMode;
  after?: Action;
}

export interface SettingsRecord {
  hotkey: string;
  profiles: CaptureProfile[];
  last_choice: LastChoice;
  notify_link: boolean;
  language: string;
  hosting: Host;
  retention_days: number;
  auto_delete: boolean;
  folder_id?: string;
  [other: string]: unknown;
}

export const MAX_PROFILES = 3;
export const MODES: readonly CaptureMode[] = ['ask', 'region', 'full_screen', 'active_window'];
export const AFTERS: readonly AfterAction[] = ['ask', 'share', 'annotate'];
const SELECTION_MODES: readonly SelectionMode[] = ['region', 'fullScreen', 'window'];
const ACTIONS: readonly Action[] = ['edit', 'save'];

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : undefined;
}

// A remembered choice with only the parts that are set; anything odd counts
// as not set.
export function readLastChoice(value: unknown): LastChoice {
  if (!isObject(value)) return {};
  const out: LastChoice = {};
  const mode = oneOf(value.mode, SELECTION_MODES);
  const after = oneOf(value.after, ACTIONS);
  if (mode) out.mode = mode;
  if (after) out.after = after;
  return out;
}

function readProfile(value: unknown): CaptureProfile | null {
  if (!isObject(value) || typeof value.hotkey !== 'string') return null;
  return {
    hotkey: value.hotkey,
    mode: oneOf(value.mode, MODES) ?? 'ask',
    after: oneOf(value.after, AFTERS) ?? 'ask',
  };
}

// Reads get_config's answer; null when it is not a settings record at all.
export function readSettingsRecord(value: unknown): SettingsRecord | null {
  if (!isObject(value)) return null;
  const profiles = (Array.isArray(value.profiles) ? value.profiles : [])
    .map(readProfile)
    .filter((p): p is CaptureProfile => p !== null)
    .slice(0, MAX_PROFILES);
  const hotkey = typeof value.hotkey === 'string' ? value.hotkey : 'Ctrl+PrintScreen';
  if (profiles.length === 0) profiles.push({ hotkey, mode: 'ask', after: 'ask' });
  return {
    ...value,
    hotkey: profiles[0]!.hotkey,
    profiles,
    last_choice: readLastChoice(value.last_choice),
    notify_link: typeof value.notify_link === 'boolean' ? value.notify_link : true,
    language: typeof value.language === 'string' ? value.language : 'auto',
    hosting: value.hosting === 'drive' ? 'drive' : 'pixelnook',
    retention_days: typeof value.retention_days === 'number' ? value.retention_days : 30,
    auto_delete: typeof value.auto_delete === 'boolean' ? value.auto_delete : true,
  };
}
