import { expect, test } from '@playwright/test';

// The build's output as the service serves it: the page, its script under
// /static/, and the console's settings beside it.
test('the console is served at /, its script under /static/, console.json beside it', async ({ request }) => {
  const page = await request.get('/');
  expect(page.status()).toBe(200);
  expect(page.headers()['content-type']).toContain('text/html');
  const html = await page.text();
  const script = html.match(/<script[^>]*\ssrc="(\/static\/[^"]+\.js)"/);
  expect(script, 'a script under /static/ in ' + html).not.toBeNull();
  const bundle = await request.get(script![1]);
  expect(bundle.status()).toBe(200);
  expect(bundle.headers()['content-type']).toContain('javascript');

  const settings = await request.get('/console.json');
  expect(settings.status()).toBe(200);
  expect(settings.headers()['content-type']).toContain('application/json');
  expect(typeof (await settings.json())).toBe('object');

  const icon = await request.get('/favicon.ico');
  expect(icon.status()).toBe(200);
});

test('the browser mounts the application without script errors', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const answer = await page.goto('/');
  expect(answer?.status()).toBe(200);
  await expect(page.locator('#app > *').first()).toBeVisible();
  expect(errors).toEqual([]);
});
