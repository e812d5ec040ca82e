import licenceText from '../../../LICENSE?raw';

declare const __PN_VERSION__: string;

// Facts about the product that the About section shows. The version is the
// program's own, put into the page when it is built.
export const PRODUCT = {
  name: 'PixelNook',
  version: __PN_VERSION__,
  author: 'The PixelNook authors',
  // The author's page with the source code; the desktop shell lets the page
  // open addresses below it and nothing else of that host.
  authorPage: 'https://github.com/pixelnook',
  licenceName: 'MIT License',
  licenceText: licenceText.trimEnd(),
};

// The author's page as the About section shows it: no scheme, no host.
export function pageLabel(address: string): string {
  return address.replace(/^[a-z]+:\/\/[^/]+\/?/i, '');
}

declare const __PN_HOSTING_URL__: string;

// Google Drive's web pages; the desktop shell opens no other page of its host.
export const DRIVE_WEB = 'https://drive.google.com';
// The folder the captures go to, as the Drive settings name it.
export const DRIVE_FOLDER_NAME = 'PixelNook';

// The Drive page of the capture folder, or Drive's start page while the folder
// is not known. An identifier that is not one of Drive's is not put into an
// address.
export function driveFolderPage(folderId: string | undefined): string {
  if (folderId && /^[A-Za-z0-9_-]{1,128}$/.test(folderId)) return `${DRIVE_WEB}/drive/folders/${folderId}`;
  return `${DRIVE_WEB}/`;
}

// The hosting service's address as the back end chooses it: the configured
// one when it is "https://" or plain HTTP on this machine, else the one the
// program was built with; without trailing "/".
export function hostingBaseUrl(configured: unknown): string {
  const acceptable =
    typeof configured === 'string' &&
    (configured.startsWith('https://') || /^http:\/\/(localhost|127\.0\.0\.1)(:[0-9]*)?(\/|$)/.test(configured));
  return (acceptable ? configured : __PN_HOSTING_URL__).replace(/\/+$/, '');
}

// The hosting service's account pages, opened from the account panel.
export function accountPage(configured: unknown): string {
  return hostingBaseUrl(configured) + '/account/';
}
