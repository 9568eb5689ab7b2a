// What the browser tests share: logging in, tokens, the database of the
// service under test, and the accessibility check.
import { createHmac } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { expect, type Page } from '@playwright/test';
import AxeBuilder from '@axe-core/playwright';

export const admin = { user: 'admin', password: 'admin123' };
export const feeder = { user: 'feeder', password: 'feeder123' };

/** Logs in through the login screen and waits for the menus. */
export async function login(page: Page, who = admin, hash = ''): Promise<void> {
  await page.goto('/' + hash);
  await page.getByTestId('login-user').fill(who.user);
  await page.getByTestId('login-password').fill(who.password);
  await page.getByTestId('login-submit').click();
  await expect(page.getByTestId('menu').locator('a').first()).toBeVisible();
}

/** A token signed with the service's key (the stage passes it), expiring `expiresIn` seconds from now. */
export function signToken(username: string, expiresIn: number): string {
  const secret = process.env.RATIOND_JWT_SECRET;
  if (!secret) throw new Error('RATIOND_JWT_SECRET is not set');
  const b64 = (v: object) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const head = b64({ alg: 'HS256', typ: 'JWT' });
  const claims = b64({ username, password: '', exp: Math.floor(Date.now() / 1000) + expiresIn, iss: 'test' });
  const sig = createHmac('sha256', secret).update(`${head}.${claims}`).digest('base64url');
  return `${head}.${claims}.${sig}`;
}

/** Runs SQL in the service's database (the stage passes its socket and name). */
export function sql(statement: string): string {
  const socket = process.env.RATIOND_CONSOLE_DB_SOCKET;
  // tests/console/run.sh names the database RATIOND_CONSOLE_DB_NAME.
  const db = process.env.RATIOND_CONSOLE_DB ?? process.env.RATIOND_CONSOLE_DB_NAME;
  if (!socket || !db) throw new Error('RATIOND_CONSOLE_DB_SOCKET and RATIOND_CONSOLE_DB are not set');
  return execFileSync('mariadb', ['--no-defaults', `--socket=${socket}`, '-uroot', '-N', '-B', db, '-e', statement], {
    encoding: 'utf8',
  });
}

/** No accessibility violation of impact serious or critical on the page as it is now. */
export async function expectAccessible(page: Page): Promise<void> {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  expect(bad).toEqual([]);
}
