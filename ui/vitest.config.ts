import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { hostingBaseUrl, programVersion } from './version.ts';

// Logic tests: stores, state machines and tables, run in Node without a page.
export default defineConfig({
  plugins: [react()],
  define: { __PN_VERSION__: JSON.stringify(programVersion()), __PN_HOSTING_URL__: JSON.stringify(hostingBaseUrl()) },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    testTimeout: 10_000,
    silent: 'passed-only',
  },
});
