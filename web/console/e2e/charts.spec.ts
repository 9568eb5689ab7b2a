import { expect, test } from '@playwright/test';
import { expectAccessible, login, sql } from './support';

test('a chart is built, previewed as it is edited, refused once, saved and saved again edited', async ({ page }) => {
  test.slow();
  const name = `e2e 图表 ${Date.now()}`;
  try {
    await login(page, undefined, '#/charts');
    const preview = page.getByTestId('preview');
    await page.getByTestId('chart-name').fill(name);

    // A source the builder refuses: the refusal as the service words it.
    const refusal = await page.evaluate(async () => {
      const res = await fetch('/authdata/exesql', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', token: sessionStorage.getItem('rationd.token') ?? '' },
        body: JSON.stringify({
          pastureid: '1000',
          content: { dataSrc: 'user', selectedDimension: [{ Column: 'username' }], selectedCalcul: [], filters: [], orderByStrs: [], limit: 100 },
        }),
      });
      return (await res.json()).data as string;
    });
    await page.getByTestId('chart-source').fill('user');
    await page.getByTestId('dimension-column').fill('username');
    await expect(preview).toHaveAttribute('data-state', 'refused');
    await expect(preview.getByTestId('error')).toHaveText(refusal);

    // A source, a dimension, a measure, a filter, a sort and a limit.
    await page.getByTestId('chart-source').fill('demo_loading');
    await page.getByTestId('dimension-column').fill('feedname');
    await page.getByTestId('measure-column').fill('actualweight');
    await page.getByTestId('measure-func').selectOption('sum');
    await page.getByTestId('add-filter').click();
    await page.getByTestId('filter-column').fill('penname');
    await page.getByTestId('filter-operator').selectOption('IN');
    await page.getByTestId('filter-value').fill('泌乳一圈, 泌乳二圈');
    await page.getByTestId('add-sort').click();
    await page.getByTestId('sort-column').fill('feedname');
    await page.getByTestId('sort-direction').selectOption('DESC');
    await page.getByTestId('chart-limit').fill('2');

    const want = sql(
      "SELECT feedname, SUM(actualweight) FROM demo_loading WHERE pastureid = '1000' AND penname IN ('泌乳一圈', '泌乳二圈') GROUP BY feedname ORDER BY feedname DESC LIMIT 2",
    )
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => l.split('\t'));
    expect(want).toHaveLength(2);
    const chart = preview.getByTestId('chart');
    const option = () =>
      chart.evaluate((el) => {
        const o = (el as unknown as { __chart: { getOption(): any } }).__chart.getOption();
        return { categories: o.xAxis?.[0]?.data ?? null, series: o.series.map((s: any) => ({ type: s.type, data: s.data })) };
      });
    await expect(preview).toHaveAttribute('data-state', 'ok');
    await expect.poll(option).toEqual({ categories: want.map((r) => r[0]), series: [{ type: 'bar', data: want.map((r) => Number(r[1])) }] });
    // The chart type redraws the same rows at once.
    await page.getByTestId('chart-type').selectOption('pie');
    await expect.poll(async () => (await option()).series[0]).toEqual({
      type: 'pie',
      data: want.map((r) => expect.objectContaining({ name: r[0], value: Number(r[1]) })),
    });
    await expectAccessible(page);

    await page.getByTestId('chart-save').click();
    await expect(page.getByTestId('save-note')).toBeVisible();
    const saved = sql(`SELECT content, sourceid FROM chart WHERE cname = '${name}'`).trim().split('\t');
    expect(saved[1]).toBe('demo_loading');
    expect(JSON.parse(saved[0])).toEqual({
      dataSrc: 'demo_loading',
      selectedDimension: [{ Column: 'feedname' }],
      selectedCalcul: [{ Column: 'actualweight', calculFunc: 'sum' }],
      filters: [{ filteCol: 'penname', filterOperator: 'IN', value: { arrValue: ['泌乳一圈', '泌乳二圈'] } }],
      orderByStrs: ['feedname DESC'],
      limit: 2,
      chartType: 'pie',
    });

    // Edited, it is stored again: the service keeps each save as a chart of its own.
    await expect(page.getByTestId('chart-pick').locator('option:checked')).toHaveText(name);
    await page.getByTestId('chart-limit').fill('1');
    await expect(preview).toHaveAttribute('data-state', 'ok');
    await page.getByTestId('chart-save').click();
    const limits = () => sql(`SELECT JSON_VALUE(content, '$.limit') FROM chart WHERE cname = '${name}'`).trim().split('\n').sort();
    await expect.poll(limits).toEqual(['1', '2']);
    await expect(page.getByTestId('save-note')).toBeVisible();
  } finally {
    sql(`DELETE FROM chart WHERE cname = '${name}'`);
  }
});
