// The settings window in Chromium against the fake back end: a settings
// record and the answers every settings screen needs.

import type { FakeAnswer, Screen, ScreenOptions } from './harness';

export interface Profile {
  hotkey: string;
  mode: string;
  after: string;
}

export const ONE: Profile[] = [{ hotkey: 'Ctrl+PrintScreen', mode: 'ask', after: 'ask' }];

export function record(profiles: Profile[] = ONE, extra: Record<string, unknown> = {}) {
  return {
    hotkey: profiles[0]!.hotkey,
    retention_days: 30,
    auto_delete: true,
    profiles,
    last_choice: {},
    language: 'auto',
    notify_link: true,
    hosting: 'pixelnook',
    ...extra,
  };
}

export type SettingsOptions = ScreenOptions & { config?: unknown; category?: string };

// Opens the settings (not the wizard), on the given section when one is named.
export async function openSettingsWith(
  open: (options: ScreenOptions) => Promise<Screen>,
  options: SettingsOptions = {},
): Promise<Screen> {
  const answers: Record<string, FakeAnswer> = {
    is_first_run: { value: false },
    get_config: { value: options.config ?? record() },
    get_account_email: { value: null },
    get_pixelnook_email: { value: null },
    'shell:autostart.isEnabled': { value: false },
    ...options.answers,
  };
  const s = await open({ ...options, answers });
  await s.page.locator('.st').waitFor();
  if (options.category) {
    await s.page.locator(`.st-nav-item[data-category="${options.category}"]`).click();
    await s.page.locator(`.st[data-category="${options.category}"]`).waitFor();
  }
  return s;
}

export async function showSection(s: Screen, name: string): Promise<void> {
  await s.page.getByRole('navigation').getByRole('button', { name }).click();
}
