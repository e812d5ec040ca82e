// Which screen a window builds. Every window loads the same page; the
// `window` query parameter names the screen, and anything else is the main
// window (wizard or settings).

export type WindowLabel = 'main' | 'overlay' | 'annotator' | 'toast';

const screens: readonly WindowLabel[] = ['overlay', 'annotator', 'toast'];

export function windowLabel(search: string): WindowLabel {
  const value = new URLSearchParams(search).get('window');
  return screens.find((s) => s === value) ?? 'main';
}

// Only a page opened without any `window` parameter asks about notification
// permission, so an odd parameter value builds the main screen but stays quiet.
export function hasWindowParameter(search: string): boolean {
  return new URLSearchParams(search).has('window');
}
