// A window that hides keeps the last frame its page painted, and shows that
// frame again the moment it maps, before the page has painted anything new.
// Waiting for a paint before hiding lets the page choose that frame.

// Longest wait for a paint: a page that is not on screen paints nothing.
export const PAINT_WAIT_MS = 100;

// Resolves once what the page shows now has been painted: the second
// animation frame starts after the paint that followed the first.
export function afterNextPaint(): Promise<void> {
  if (
    typeof requestAnimationFrame !== 'function' ||
    typeof document === 'undefined' ||
    document.visibilityState !== 'visible'
  ) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}
