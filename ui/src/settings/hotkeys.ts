// What the key recorder makes of a key press, and how a stored shortcut text
// is shown. Names come from the physical key (KeyboardEvent.code), so the
// keyboard layout and Shift do not change them.

const NAMED: Readonly<Record<string, string>> = {
  PrintScreen: 'PrintScreen',
  Space: 'Space',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Tab: 'Tab',
  Escape: 'Escape',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  CapsLock: 'CapsLock',
  NumLock: 'NumLock',
  ScrollLock: 'ScrollLock',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Minus: '-',
  Equal: '=',
};

// The name of a physical key, or null for a key that cannot end a shortcut
// (modifier keys alone among them).
export function keyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) return 'Num' + pad[1]!;
  const fn = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (fn) return code;
  return Object.prototype.hasOwnProperty.call(NAMED, code) ? NAMED[code]! : null;
}

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// What one key press means to a recording recorder.
export type Recorded = { kind: 'cancel' } | { kind: 'ignore' } | { kind: 'combo'; hotkey: string };

// The modifiers a key event says are held, in the order a combination names
// them.
export function heldModifiers(press: Omit<KeyPress, 'code'>): string[] {
  const held: string[] = [];
  if (press.ctrlKey) held.push('Ctrl');
  if (press.altKey) held.push('Alt');
  if (press.shiftKey) held.push('Shift');
  if (press.metaKey) held.push('Meta');
  return held;
}

export function recordPress(press: KeyPress): Recorded {
  const plain = !press.ctrlKey && !press.altKey && !press.shiftKey && !press.metaKey;
  if (press.code === 'Escape' && plain) return { kind: 'cancel' };
  const name = keyName(press.code);
  if (name === null) return { kind: 'ignore' };
  return { kind: 'combo', hotkey: [...heldModifiers(press), name].join('+') };
}

// "Ctrl+PrintScreen" is shown as the caps "Ctrl" and "Print Screen".
export function hotkeyCaps(hotkey: string): string[] {
  return hotkey.split('+').map((part) => part.replace(/([a-z])(?=[A-Z])/g, '$1 '));
}

export function displayHotkey(hotkey: string): string {
  return hotkeyCaps(hotkey).join(' + ');
}
