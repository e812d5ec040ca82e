import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './look/look.css';
import { startPage } from './shell/startup';
import { Screen } from './shell/Screen';

void startPage(window.location.search, (label) => {
  const mount = document.getElementById('root');
  if (!mount) return;
  createRoot(mount).render(
    <StrictMode>
      <Screen label={label} />
    </StrictMode>,
  );
});
