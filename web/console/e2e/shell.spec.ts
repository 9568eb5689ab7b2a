import { expect, test } from '@playwright/test';
import { admin, expectAccessible, feeder, login, signToken } from './support';

test('logging in shows the menus and who is logged in; logging out returns to the login', async ({ page }) => {
  await page.goto('/');
  await expectAccessible(page);
  await login(page, admin);
  await expect(page.getByTestId('user')).toContainText('管理员');
  const routes = await page.getByTestId('menu').locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('data-route')));
  expect(routes).toEqual(expect.arrayContaining(['data', 'files', 'system']));
  // The first menu entry opens when no screen is named.
  await expect(page).toHaveURL(new RegExp(`#/${routes[0]}`));
  await page.getByTestId('logout').click();
  await expect(page.getByTestId('login-submit')).toBeVisible();
  expect(await page.evaluate(() => sessionStorage.getItem('rationd.token'))).toBeNull();
});

test('a wrong password shows the service message', async ({ page }) => {
  await page.goto('/');
  await page.getByTestId('login-user').fill('admin');
  await page.getByTestId('login-password').fill('not-the-password');
  await page.getByTestId('login-submit').click();
  await expect(page.getByTestId('error')).toHaveText('用户名或密码错误');
  await expect(page.getByTestId('menu')).toHaveCount(0);
});

test('an expired token returns to the login and, after logging in again, to the same screen', async ({ page }) => {
  await login(page, admin, '#/system');
  await expect(page.getByTestId('health')).toBeVisible();
  await page.evaluate((t) => sessionStorage.setItem('rationd.token', t), signToken(admin.user, -60));
  await page.reload();
  await expect(page.getByTestId('login-ended')).toContainText('登录超时');
  await page.getByTestId('login-user').fill(admin.user);
  await page.getByTestId('login-password').fill(admin.password);
  await page.getByTestId('login-submit').click();
  await expect(page).toHaveURL(/#\/system$/);
  await expect(page.getByTestId('health')).toBeVisible();
});

test('a role without the Data screen has no such menu and cannot open it', async ({ page }) => {
  await login(page, feeder);
  const routes = await page.getByTestId('menu').locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('data-route')));
  expect(routes).toEqual(['reports', 'system']);
  await page.goto('/#/data');
  await expect(page.getByTestId('not-in-menus')).toBeVisible();
});

test('the system screen shows health, figures and the API document; English is remembered', async ({ page }) => {
  await login(page, admin, '#/system');
  await expect(page.getByTestId('health')).toContainText('正常');
  await expect(page.getByTestId('figures')).toBeVisible();
  await expect(page.getByTestId('apidoc')).toHaveAttribute('href', '/swagger/index.html');
  await expectAccessible(page);
  await page.getByTestId('language').selectOption('en');
  await expect(page.getByTestId('health')).toContainText('Healthy');
  await page.reload();
  await expect(page.getByTestId('health')).toContainText('Healthy');
  await expect(page.getByTestId('logout')).toHaveText('Log out');
});

test.describe('on a phone', () => {
  test.use({ viewport: { width: 390, height: 844 } });
  test('the menu is a drawer that closes when a screen opens', async ({ page }) => {
    await page.goto('/');
    await page.getByTestId('login-user').fill(admin.user);
    await page.getByTestId('login-password').fill(admin.password);
    await page.getByTestId('login-submit').click();
    const nav = page.getByTestId('menu');
    await expect(page.getByTestId('menu-toggle')).toBeVisible();
    await expect(nav).toBeHidden();
    await page.getByTestId('menu-toggle').click();
    await expect(nav).toBeVisible();
    await nav.locator('a[data-route="system"]').click();
    await expect(nav).toBeHidden();
    await expect(page.getByTestId('health')).toBeVisible();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await expectAccessible(page);
  });
});
