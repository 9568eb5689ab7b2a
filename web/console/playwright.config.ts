import { defineConfig } from '@playwright/test';

// Runs against a rationd that serves the built console (tests/console/run.sh
// starts one and sets RATIOND_CONSOLE_URL). Debian's Chromium, never a
// downloaded browser; the flags keep it off outside hosts.
export default defineConfig({
  testDir: 'e2e',
  outputDir: process.env.RATIOND_CONSOLE_RESULTS ?? '../../build/console-results/e2e',
  timeout: 30_000,
  workers: 2,
  retries: 0,
  reporter: 'list',
  // The login throttle test blocks logins from this address for a minute:
  // it runs after every other test.
  projects: [
    { name: 'console', testIgnore: /throttle\.spec\.ts/ },
    { name: 'throttle', testMatch: /throttle\.spec\.ts/, dependencies: ['console'] },
  ],
  use: {
    baseURL: process.env.RATIOND_CONSOLE_URL,
    // The console marks what tests touch with data-test.
    testIdAttribute: 'data-test',
    browserName: 'chromium',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
  },
});
