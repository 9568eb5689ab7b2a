// Times the console in Debian's headless Chromium, driven by playwright-core
// from web/console's packages (bench/console.sh prints the figures).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../web/console/package.json'));
const { chromium } = require('playwright-core');

const url = process.env.CONSOLE_URL ?? 'http://127.0.0.1:8080';
const runs = Number(process.env.RUNS ?? 10);
const user = process.env.CONSOLE_USER ?? 'admin';
const password = process.env.CONSOLE_PASSWORD ?? 'admin123';
// A statement of the demo catalogue with more than 20 rows and no parameter.
const pageStatement = process.env.CONSOLE_STATEMENT ?? 'getChartSources';

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const report = (name, xs, target) => {
  if (xs.length === 0) { console.log(`${name}: not measured`); return; }
  const m = median(xs);
  console.log(`${name}: median ${m.toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}, ${xs.length} runs; target ≤ ${target} ms) ${m <= target ? 'met' : 'MISSED'}`);
};

/** A fresh context logged in; returns the page, the login time and the scripts the page loaded. */
async function loggedIn(hash = '') {
  const context = await browser.newContext();
  const page = await context.newPage();
  const scripts = [];
  page.on('request', (r) => { if (r.resourceType() === 'script') scripts.push(r.url()); });
  await page.goto(url + '/' + hash);
  await page.fill('[data-test=login-user]', user);
  await page.fill('[data-test=login-password]', password);
  const t0 = performance.now();
  await page.click('[data-test=login-submit]');
  await page.waitForSelector('[data-test=menu] a');
  await painted(page);
  return { context, page, scripts, loginMs: performance.now() - t0 };
}

const login = [], dataPage = [], dashboard = [], previewTimes = [];
const echartsBy = new Map();
const usesEcharts = (scripts) => scripts.some((s) => /echarts/i.test(s));

for (let i = 0; i < runs; i++) {
  const { context, page, scripts, loginMs } = await loggedIn('#/system');
  login.push(loginMs);
  echartsBy.set('system', (echartsBy.get('system') ?? false) || usesEcharts(scripts));

  // Data: choose the statement, then time the click on run to 20 rows shown.
  await page.goto(`${url}/#/data?name=${encodeURIComponent(pageStatement)}`);
  const run = page.locator('[data-test=run]');
  if (await run.waitFor({ timeout: 10_000 }).then(() => true, () => false)) {
    const t0 = performance.now();
    await run.click();
    await page.waitForFunction(() => document.querySelectorAll('[data-test=rows] tbody tr').length >= 20);
    await painted(page);
    dataPage.push(performance.now() - t0);
  }
  echartsBy.set('data', (echartsBy.get('data') ?? false) || usesEcharts(scripts));

  // Dashboards: from the navigation to every tile's rows read and every
  // chart among them drawn.
  if ((await page.locator('[data-route=dashboards]').count()) > 0) {
    const t0 = performance.now();
    await page.goto(`${url}/#/dashboards`);
    const drawn = await page
      .waitForFunction(() => {
        const tiles = [...document.querySelectorAll('[data-test=tile]')];
        const charts = [...document.querySelectorAll('[data-test=tile] [data-test=chart]')];
        return tiles.length >= 6 && tiles.every((t) => t.getAttribute('data-ready') === '1') &&
          charts.every((c) => c.getAttribute('data-drawn') === '1');
      }, undefined, { timeout: 15_000 })
      .then(() => true, () => false);
    if (drawn) {
      await painted(page);
      dashboard.push(performance.now() - t0);
    }
    echartsBy.set('dashboards', (echartsBy.get('dashboards') ?? false) || usesEcharts(scripts));
  }

  // Chart builder: a saved chart opened, then its limit edited; the time
  // from the edit to the preview drawn again.
  if ((await page.locator('[data-route=charts]').count()) > 0) {
    await page.goto(`${url}/#/charts`);
    const pick = page.locator('[data-test=chart-pick]');
    await pick.waitFor({ timeout: 10_000 });
    await page.waitForFunction(() => document.querySelectorAll('[data-test=chart-pick] option').length > 1, undefined, { timeout: 10_000 });
    // The first saved bar or line chart.
    const value = await pick.locator('option').evaluateAll((os) => os.map((o) => o.value).filter((v) => v !== ''));
    const preview = '[data-test=preview] [data-test=chart]';
    let measured = false;
    for (const v of value) {
      await pick.selectOption(v);
      const drawn = await page.waitForSelector(`${preview}[data-drawn="1"]`, { timeout: 5_000 }).then(() => true, () => false);
      if (!drawn) continue;
      const before = await page.locator(preview).getAttribute('data-version');
      const limit = page.locator('[data-test=chart-limit]');
      const t0 = performance.now();
      await limit.fill(String(3 + (i % 3)));
      const ok = await page
        .waitForFunction(([sel, v0]) => {
          const c = document.querySelector(sel);
          return c && c.getAttribute('data-version') !== v0;
        }, [preview, before], { timeout: 10_000 })
        .then(() => true, () => false);
      if (ok) {
        await painted(page);
        previewTimes.push(performance.now() - t0);
      }
      measured = true;
      break;
    }
    if (!measured) console.log('chart builder: no saved chart drew a preview');
  }
  await context.close();
}

// Screens that draw nothing must not load ECharts: each opened alone.
for (const screen of ['files', 'upkeep', 'platform']) {
  const { context, page, scripts } = await loggedIn(`#/${screen}`);
  await page.waitForLoadState('networkidle').catch(() => {});
  echartsBy.set(screen, usesEcharts(scripts));
  await context.close();
}

report('login to first menu painted', login, 1000);
report('data: run to 20 rows shown', dataPage, 300);
report('dashboard: open to 6 tiles drawn', dashboard, 1000);
report('chart builder: edit to preview drawn', previewTimes, 300);
for (const [screen, loaded] of echartsBy) console.log(`ECharts loaded on ${screen}: ${loaded ? 'yes' : 'no'}`);
await browser.close();
