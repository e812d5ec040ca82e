// The annotator's keys on the whole window.

import { TOOLS, type Tool } from './shapes';

export type KeyAction = { kind: 'undo' } | { kind: 'redo' } | { kind: 'delete' } | { kind: 'tool'; tool: Tool };

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// What a key press does, or null when the annotator leaves it alone. The Meta
// key counts as Ctrl.
export function keyAction(press: KeyPress): KeyAction | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const key = press.key.length === 1 ? press.key.toUpperCase() : press.key;
  if (ctrl) {
    if (key === 'Z') return press.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
    if (key === 'Y') return { kind: 'redo' };
    return null;
  }
  if (key === 'Delete' || key === 'Backspace') return { kind: 'delete' };
  if (press.altKey) return null;
  const tool = TOOLS.find((t) => t.key === key);
  return tool ? { kind: 'tool', tool: tool.tool } : null;
}

// Whether a key went to a place where the user types, which the window's keys
// must leave alone.
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const element = target as HTMLElement;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}
