import { defineConfig } from 'vitest/config';

// Screen tests: the built page in Debian's Chromium with a fake back end. One
// browser at a time, because the machine has two cores shared with others.
export default defineConfig({
  test: {
    include: ['tests/screens/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
    teardownTimeout: 20_000,
  },
});
