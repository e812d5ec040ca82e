import { useEffect } from 'react';
import { useT } from '../i18n';

// Names the window in the page language. The desktop shell shows the page's
// title as the window's own, so that the settings and the annotator do not
// both read "PixelNook" in the task bar.
export function useWindowTitle(key: string): void {
  const title = useT()(key);
  useEffect(() => {
    document.title = title;
  }, [title]);
}
