// Tells a key held down (auto-repeat) from a new press. The browser's own
// `repeat` flag cannot be trusted here: a key that hides the overlay is
// released while another window has the keyboard, so the page never sees the
// release, and the same key pressed when the overlay shows again comes marked
// as a repeat. Only a key this page saw go down since it last got the
// keyboard counts as held.
export function createHeldKeys() {
  const held = new Set<string>();
  return {
    // Answers true for a new press, false for the repeat of a held key.
    press(code: string, repeat: boolean): boolean {
      const isNew = !(repeat && held.has(code));
      held.add(code);
      return isNew;
    },
    release(code: string): void {
      held.delete(code);
    },
    // The keyboard went elsewhere or came back: nothing is known to be held.
    forget(): void {
      held.clear();
    },
  };
}
