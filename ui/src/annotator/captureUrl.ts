// The address the page loads a capture file from: the desktop shell's capture
// scheme with the file's absolute path, each byte outside a small safe set
// percent-encoded. The shell serves only PNG files lying directly in the
// captures directory.

const SCHEME = 'pixelnook-capture://localhost';
const PLAIN = /^[A-Za-z0-9/_.~-]$/;

// Null when the path is not absolute, so no address can be formed from it.
export function captureImageUrl(path: string): string | null {
  if (!path.startsWith('/')) return null;
  let url = SCHEME;
  for (const byte of new TextEncoder().encode(path)) {
    const c = String.fromCharCode(byte);
    url += byte < 0x80 && PLAIN.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return url;
}
