import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The program's version, read from the one place it is written: the project
// line of the top-level CMakeLists.txt. The page shows it in About, so it is
// always the version the back end reports.
export function programVersion(): string {
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /project\(\s*PixelNook\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/.exec(cmake);
  if (!match) throw new Error('CMakeLists.txt names no PixelNook version');
  return match[1]!;
}

// The hosting service's built-in address: PN_HOSTING_BASE_URL when the build
// is given one, as CMake is, else the default written in src/CMakeLists.txt.
export function hostingBaseUrl(): string {
  const given = process.env.PN_HOSTING_BASE_URL;
  if (given) return given;
  const cmake = readFileSync(fileURLToPath(new URL('../src/CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /set\(PN_HOSTING_BASE_URL\s+"([^"]+)"/.exec(cmake);
  if (!match) throw new Error('src/CMakeLists.txt names no PN_HOSTING_BASE_URL');
  return match[1]!;
}
