import type { ComponentType } from 'react';
import type { WindowLabel } from './route';

// Loads the code of one window's screen only. Every window shows the same
// page, but each keeps only its own screen's scripts in memory: the
// annotator's canvas library and the settings stay out of the overlay and the
// toast, which wait in the tray all day.
export async function loadScreen(label: WindowLabel): Promise<ComponentType> {
  switch (label) {
    case 'overlay':
      return (await import('../overlay/Overlay')).Overlay;
    case 'toast':
      return (await import('../toast/Toast')).Toast;
    case 'annotator':
      return (await import('../annotator/Annotator')).Annotator;
    default:
      return (await import('./MainScreen')).MainScreen;
  }
}
