// Takes the README's pictures of the console from a running service with
// the demo data (./run.sh): docs/console-data.png and docs/console-dashboard.png.
//   node scripts/console-screenshots.mjs [URL]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../web/console/package.json'));
const { chromium } = require('playwright-core');
const url = process.argv[2] ?? 'http://127.0.0.1:8080';
const docs = path.join(here, '../docs');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(`${url}/#/data?name=getFeedList`);
await page.fill('[data-test=login-user]', 'admin');
await page.fill('[data-test=login-password]', 'admin123');
await page.click('[data-test=login-submit]');
await page.click('[data-test=run]');
await page.waitForSelector('[data-test=rows] tbody tr');
await page.screenshot({ path: path.join(docs, 'console-data.png') });

await page.goto(`${url}/#/dashboards`);
await page.waitForFunction(() => {
  const tiles = [...document.querySelectorAll('[data-test=tile]')];
  return tiles.length >= 6 && tiles.every((t) => t.getAttribute('data-ready') === '1') &&
    [...document.querySelectorAll('[data-test=tile] [data-test=chart]')].every((c) => c.getAttribute('data-drawn') === '1');
});
await page.waitForTimeout(800); // the charts' entry animation
await page.screenshot({ path: path.join(docs, 'console-dashboard.png'), fullPage: true });
await browser.close();
console.log('wrote docs/console-data.png and docs/console-dashboard.png');
