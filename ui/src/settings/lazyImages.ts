import { useEffect, type RefObject } from 'react';

// How far outside the scrolled area a thumbnail starts loading, so that one
// is there by the time it scrolls in.
const AHEAD = '200px 0px';

// Loads the thumbnails of a long list only as they come near the visible part
// of the scrolling area: each <img data-src> gets its address then. Images
// added later (a list loaded again) are watched too.
export function useLazyImages(container: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = container.current;
    if (!root) return;
    const scroller = root.closest('.st-content');
    const seen = new WeakSet<Element>();
    const observer = new IntersectionObserver(
      (changes) => {
        for (const change of changes) {
          if (!change.isIntersecting) continue;
          const img = change.target as HTMLImageElement;
          const src = img.dataset.src;
          if (src && img.getAttribute('src') !== src) img.src = src;
          observer.unobserve(img);
        }
      },
      { root: scroller, rootMargin: AHEAD },
    );
    const watch = () => {
      for (const img of root.querySelectorAll<HTMLImageElement>('img[data-src]')) {
        // A row that was already loaded and now shows another picture.
        const src = img.getAttribute('src');
        if (src !== null && src !== img.dataset.src) img.src = img.dataset.src!;
        if (seen.has(img)) continue;
        seen.add(img);
        observer.observe(img);
      }
    };
    watch();
    const mutations = new MutationObserver(watch);
    mutations.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-src'] });
    return () => {
      mutations.disconnect();
      observer.disconnect();
    };
  }, [container]);
}
