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
