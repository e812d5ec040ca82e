// The desktop under a see-through window, where it cannot show through by
// itself: just before the window appears, the back end takes a picture of the
// screen where it will be, and the page paints that picture under everything
// else. Every pixel the page then draws is opaque, so a tint is exactly the
// tint asked for and nothing of an earlier frame survives.

import { useEffect, useLayoutEffect, useRef } from 'react';
import { createStore, useStore } from 'zustand';
import { listen, shell } from '../bridge';

const PICTURE_PATH = '/backdrop/';

const store = createStore<{ image: HTMLImageElement | null }>(() => ({ image: null }));

// Only the shell's own pictures: below "/backdrop/" of the page's own scheme
// and host.
function pictureUrl(value: unknown): string | null {
  const here = globalThis.location;
  if (typeof value !== 'string' || !here) return null;
  try {
    const url = new URL(value, here.href);
    const own = url.protocol === here.protocol && url.host === here.host;
    return own && url.pathname.startsWith(PICTURE_PATH) ? url.href : null;
  } catch {
    return null;
  }
}

// Starts loading the picture at `url` (none for null), unless it is the one
// already shown.
function use(url: string | null): HTMLImageElement | null {
  const current = store.getState().image;
  if (url === null) {
    if (current) store.setState({ image: null });
    return null;
  }
  if (current?.getAttribute('src') === url) return current;
  const image = new Image();
  image.alt = '';
  image.draggable = false;
  image.src = url;
  store.setState({ image });
  return image;
}

// Asks the back end for the picture of the window that is about to show and
// waits until it can be drawn. Without a picture (the desktop shows through,
// or none could be taken) it only clears the old one. Answers whether there
// is a picture.
export async function prepareBackdrop(): Promise<boolean> {
  let url: string | null = null;
  try {
    url = pictureUrl(await shell.backdrop());
  } catch {
    url = null;
  }
  const image = use(url);
  if (image?.decode) await image.decode().catch(() => undefined);
  return url !== null;
}

export function Backdrop() {
  const image = useStore(store, (s) => s.image);
  const holder = useRef<HTMLDivElement>(null);

  useEffect(
    () =>
      listen<{ url?: unknown }>('backdrop', (payload) => {
        use(pictureUrl(payload?.url));
      }),
    [],
  );

  useLayoutEffect(() => {
    holder.current?.replaceChildren(...(image ? [image] : []));
  }, [image]);

  return <div ref={holder} className="pn-backdrop" aria-hidden="true" />;
}
