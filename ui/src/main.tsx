import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import './look/look.css';
import { holdEvents, releaseEvents } from './bridge';
import { startPage } from './shell/startup';
import { loadScreen } from './shell/Screen';

// Events wait until the screen below has subscribed: effects run children
// first, so this one runs after theirs.
function ReleaseEventsWhenMounted({ children }: { children: ReactNode }) {
  useEffect(releaseEvents, []);
  return children;
}

holdEvents();
void startPage(window.location.search, async (label) => {
  const mount = document.getElementById('root');
  if (!mount) return;
  const Screen = await loadScreen(label);
  createRoot(mount).render(
    <StrictMode>
      <ReleaseEventsWhenMounted>
        <Screen />
      </ReleaseEventsWhenMounted>
    </StrictMode>,
  );
});
