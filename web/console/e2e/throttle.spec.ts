import { expect, test } from '@playwright/test';
import { admin } from './support';

// The throttle counts failures per client address, and every test connects
// from the same one: this file runs after all others (its own project).
test('after too many failed logins from one address even the right password is refused', async ({ page, request }) => {
  for (let i = 0; i < 10; i++) {
    await request.post('/auth', { data: { username: 'admin', password: `wrong-${i}` } });
  }
  await page.goto('/');
  await page.getByTestId('login-user').fill(admin.user);
  await page.getByTestId('login-password').fill(admin.password);
  await page.getByTestId('login-submit').click();
  await expect(page.getByTestId('error')).toHaveText('用户名或密码错误');
  await expect(page.getByTestId('menu')).toHaveCount(0);
});
