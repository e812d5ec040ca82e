// The content security policy of every page. The page carries it as a meta
// tag; the desktop shell sends the header form (which may also forbid framing,
// something a meta tag cannot do) from the file the build writes beside the
// page, so both come from this one list.

import { hostingBaseUrl } from './version.ts';

// The capture-file scheme of the desktop shell: it serves only PNG files lying
// directly in the captures directory.
export const CAPTURE_SCHEME = 'pixelnook-capture:';

// Where history thumbnails may come from: Google's user-content hosts (Drive
// thumbnails), a hosting service running on this machine, the built-in
// hosting service (whose links are its thumbnails) and further image hosts
// of the hosting service, which are a build-time setting.
function imageHosts(): string[] {
  const builtIn = new URL(hostingBaseUrl()).origin;
  const hosting = [builtIn, ...(process.env.PIXELNOOK_HOSTING_ORIGIN ?? '').split(',')]
    .map((s) => s.trim())
    .filter((s, i, all) => /^https:\/\/[A-Za-z0-9.*-]+(:\d+)?$/.test(s) && all.indexOf(s) === i);
  return ['https://*.googleusercontent.com', 'http://127.0.0.1:*', 'http://localhost:*', ...hosting];
}

function directives(): string[] {
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    ['img-src', "'self'", 'data:', 'blob:', CAPTURE_SCHEME, ...imageHosts()].join(' '),
    // Commands travel over the web view's script message channel, which is not
    // a network connection, so the page may open none at all.
    "connect-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ];
}

export function metaPolicy(): string {
  return directives().join('; ');
}

export function headerPolicy(): string {
  return [...directives(), "frame-ancestors 'none'"].join('; ');
}
