import { expect, test, type Page } from '@playwright/test';
import { admin, expectAccessible, login, signToken } from './support';

// The demo's lactating group fed formula 1 over three days.
const group = { Bw: '620', Product: '32', Fat: '3.8', Pro: '3.2', Avgdim: '120', Dayspre: '60' };
const days = { startTime: '2026-12-01', stopTime: '2026-12-03' };

async function ask(page: Page, path: string, extra: Record<string, unknown> = {}) {
  const settings = await (await page.request.get('/console.json')).json();
  const parammaps = {
    Bigcowclass: '泌乳牛', Source: '', ftid: '1', pastureid: '1000',
    ...Object.fromEntries(Object.entries(group).map(([k, v]) => [k, Number(v)])),
    ...days,
    name: settings.statements.nutritionContent,
    name1: settings.statements.nutritionWeights,
    ...extra,
  };
  const res = await page.request.post(path, { headers: { token: signToken(admin.user, 600) }, data: { parammaps } });
  const body = await res.json();
  expect(body.msg, JSON.stringify(body)).toBe('ok');
  return body.data;
}

async function judge(page: Page, fields: Record<string, string>) {
  await login(page, admin, '#/nutrition');
  await page.getByTestId('cowclass').selectOption('泌乳牛');
  await page.getByTestId('formula').selectOption('1');
  for (const [k, v] of Object.entries(fields)) await page.getByTestId(`field-${k}`).fill(v);
  await page.getByTestId('judge').click();
}

const mark = (need: unknown, supply: unknown) => {
  if (typeof need !== 'number' || typeof supply !== 'number' || need <= 0) return null;
  const r = supply / need;
  return r < 0.95 ? 'short' : r > 1.05 ? 'excess' : 'met';
};
const share = (need: unknown, supply: unknown) =>
  typeof need === 'number' && typeof supply === 'number' && need > 0 ? Math.round((supply / need) * 1000) / 10 : null;
const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));

test('the judgement shows need against supply, shortfalls marked in words, and the shares charted', async ({ page }) => {
  test.slow(); // the accessibility scan takes seconds on a busy machine
  const answer = (await ask(page, '/authdata/GETNurJudge')) as Array<Record<string, unknown> | null>;
  const entries = answer.filter((e): e is Record<string, unknown> => e !== null);
  expect(entries.some((e) => mark(e.cowneed, e.ftpro) === 'short'), 'the demo has a shortfall').toBe(true);

  await judge(page, { ...group, ...days });
  const section = page.getByTestId('judgement');
  await expect(section.getByTestId('row')).toHaveCount(entries.length);
  const shown = await section.getByTestId('row').evaluateAll((trs) =>
    trs.map((tr) => {
      const cell = (p: string) => tr.querySelector(`[data-prop="${p}"]`)!;
      const supply = (p: string) => [cell(p).querySelector('[data-test="value"]')!.textContent, cell(p).querySelector('[data-mark]')?.getAttribute('data-mark') ?? null];
      return [cell('need').textContent!.trim(), ...supply('ft'), ...supply('h'), ...supply('s')];
    }),
  );
  expect(shown).toEqual(
    entries.map((e) => [text(e.cowneed), ...['ftpro', 'hprov', 'sprov'].flatMap((k) => [text(e[k]), mark(e.cowneed, e[k])])]),
  );
  // A shortfall says so in words, not by colour alone.
  await expect(section.locator('[data-mark="short"]').first()).toContainText(/不足|Short/);

  const chart = section.getByTestId('chart');
  await expect(chart).toHaveAttribute('data-drawn', '1');
  const series = await chart.evaluate((el) =>
    (el as unknown as { __chart: { getOption(): { series: Array<{ data: unknown[] }> } } }).__chart.getOption().series.map((s) => s.data),
  );
  const charted = entries.filter((e) => share(e.cowneed, e.ftpro) !== null);
  expect(series).toEqual(['ftpro', 'hprov', 'sprov'].map((k) => charted.map((e) => share(e.cowneed, e[k]))));
  await expectAccessible(page);
});

test('the report by pen groups each pen its need and supplies, with the same marks', async ({ page }) => {
  test.slow(); // the accessibility scan takes seconds on a busy machine
  const bars = (await ask(page, '/authdata/GETNurJudgeRport')) as Array<Record<string, unknown>>;
  await judge(page, { ...group, ...days });
  await page.getByTestId('run-report').click();
  const table = page.getByTestId('bar-report').getByTestId('table');
  await expect(table.locator('thead th[scope="colgroup"]')).toHaveCount(bars.length);
  for (const [b, bar] of bars.entries()) {
    await expect(table.locator('thead th[scope="colgroup"]').nth(b)).toContainText(String(bar.barname));
    // Phosphorus, by need and by what was eaten.
    const row = table.getByTestId('row').filter({ has: page.locator('th', { hasText: /^磷（g）$/ }) });
    await expect(row.locator(`[data-prop="b${b}need"]`)).toHaveText(text(bar['p-nur']));
    const cell = row.locator(`[data-prop="b${b}s"]`);
    await expect(cell).toContainText(text(bar['p-S']));
    await expect(cell.getByTestId('mark')).toHaveAttribute('data-mark', mark(bar['p-nur'], bar['p-S'])!);
  }
  await expectAccessible(page);
});

test.describe('the service refuses what it cannot judge, and the screen says why', () => {
  for (const c of [
    { why: 'a range over 31 days', fields: { startTime: '2026-10-01', stopTime: '2026-12-03' }, note: 'error', says: '日期范围过大' },
    { why: 'a missing body weight', fields: { Bw: '' }, note: 'form-error', says: /体重|Body weight/ },
  ]) {
    test(c.why, async ({ page }) => {
      await judge(page, { ...group, ...days, ...c.fields });
      await expect(page.getByTestId(c.note)).toContainText(c.says);
    });
  }
});
