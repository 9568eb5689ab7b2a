import { expect, test, type Page } from '@playwright/test';
import { admin, expectAccessible, login, sql } from './support';

// The fake platform the stage starts before the service (e2e/fake-platform.mjs),
// with the service's [server] GRFDURL pointing at it.
const fake = process.env.RATIOND_FAKE_PLATFORM_URL ?? '';
const STEPS = ['feedClasses', 'cowClasses', 'pens', 'feeds', 'formulas'];

async function steer(path: string, body: unknown = {}) {
  const res = await fetch(`${fake}/fake/${path}`, { method: 'POST', body: JSON.stringify(body) });
  expect(res.ok, `fake platform ${path}`).toBe(true);
}

// Whether the link is on is the console's setting: the service answers a
// pull alike either way.
async function platformSetting(page: Page, on: boolean) {
  await page.route('**/console.json', async (route) => {
    const res = await route.fetch();
    await route.fulfill({ response: res, json: { ...(await res.json()), platform: on } });
  });
}

async function expectSteps(page: Page, states: string[]) {
  for (const [i, key] of STEPS.entries()) await expect(page.getByTestId(`step-${key}`)).toHaveAttribute('data-state', states[i]);
}

test.afterEach(async () => {
  if (fake) await steer('reset');
});

test('without the platform the screen says so and offers no pull; the push runs come from the figures', async ({ page, request }) => {
  await platformSetting(page, false);
  await login(page, admin, '#/platform');
  await expect(page.getByTestId('platform-off')).toContainText('外部饲喂平台未配置');
  await expect(page.getByTestId('pull')).toHaveCount(0);
  const figures = await (await request.get('/metrics')).text();
  for (const outcome of ['started', 'skipped', 'failed']) {
    const count = new RegExp(`^rationd_platform_runs_total\\{outcome="${outcome}"\\} (\\S+)$`, 'm').exec(figures);
    expect(count, outcome).not.toBeNull();
    await expect(page.getByTestId(`runs-${outcome}`).locator('td')).toHaveText(String(Number(count![1])));
  }
  await expectAccessible(page);
});

test('the pull against the fake platform shows each step as the service answers it', async ({ page }) => {
  expect(fake, 'RATIOND_FAKE_PLATFORM_URL').not.toBe('');
  await steer('reset');
  sql("DELETE FROM feedclass WHERE pastureid = '9090'; DELETE FROM feedtemplet WHERE pastureid = '9090'");
  await platformSetting(page, true);
  await login(page, admin, '#/platform');
  await page.getByTestId('pull-farm').fill('9090');
  await page.getByTestId('pull').click();
  await expectSteps(page, ['done', 'done', 'done', 'done', 'done']);
  expect(sql("SELECT (SELECT fcname FROM feedclass WHERE pastureid = '9090'), (SELECT tname FROM feedtemplet WHERE pastureid = '9090')").trim()).toBe(
    '平台精料\t平台配方',
  );

  // Pens answered nested beyond the service's bound: that step fails, the
  // ones after it do not run.
  let deep: unknown = 1;
  for (let i = 0; i < 600; i++) deep = { a: deep };
  await steer('answers', { '/grfd-cow/api/tmr/getDorm': { status: 0, data: deep } });
  await page.getByTestId('pull').click();
  await expectSteps(page, ['done', 'done', 'failed', 'notRun', 'notRun']);
  await expect(page.getByTestId('step-pens').getByTestId('step-message')).toContainText(
    '栏舍同步失败：the answer nests deeper than 512 levels',
  );
  await expectAccessible(page);
});
