import { Annotator } from '../annotator/Annotator';
import { Overlay } from '../overlay/Overlay';
import { Toast } from '../toast/Toast';
import { MainScreen } from './MainScreen';
import type { WindowLabel } from './route';

export function Screen({ label }: { label: WindowLabel }) {
  switch (label) {
    case 'overlay':
      return <Overlay />;
    case 'toast':
      return <Toast />;
    case 'annotator':
      return <Annotator />;
    default:
      return <MainScreen />;
  }
}
