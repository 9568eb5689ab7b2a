import { expect, test, type Locator, type Page } from '@playwright/test';
import { expectAccessible, login, sql } from './support';

// The demo dashboard's charts, each with the rows the database computes
// for it (dimensions first, then the measures).
const demo = [
  { name: '各圈舍投料量', type: 'bar', dims: 1, sql: "SELECT penname, SUM(weight) FROM demo_feeding WHERE pastureid = '1000' GROUP BY penname ORDER BY penname" },
  { name: '每日投料量', type: 'line', dims: 1, sql: "SELECT feeddate, SUM(weight) FROM demo_feeding WHERE pastureid = '1000' GROUP BY feeddate ORDER BY feeddate" },
  { name: '饲料构成', type: 'pie', dims: 1, sql: "SELECT feedname, SUM(weight) FROM demo_feeding WHERE pastureid = '1000' GROUP BY feedname ORDER BY feedname" },
  {
    name: '计划与实际装料',
    type: 'bar',
    dims: 1,
    sql: "SELECT penname, SUM(plannedweight), SUM(actualweight) FROM demo_loading WHERE pastureid = '1000' GROUP BY penname ORDER BY penname",
  },
  {
    name: '泌乳圈每日投喂与剩料',
    type: 'line',
    dims: 1,
    sql: "SELECT `date`, SUM(actualweight), SUM(leftweight) FROM feedpdate WHERE pastureid = '1000' AND ftid = '1' GROUP BY `date` ORDER BY `date`",
  },
] as const;
const demoTable = {
  name: '各圈舍饲料装料',
  sql: "SELECT penname, feedname, SUM(actualweight) FROM demo_loading WHERE pastureid = '1000' GROUP BY penname, feedname ORDER BY penname, feedname",
};

function rowsOf(statement: string): string[][] {
  return sql(statement)
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.split('\t'));
}

function tile(page: Page, name: string): Locator {
  return page.getByTestId('tile').filter({ has: page.getByRole('heading', { name, exact: true }) });
}

/** What a tile's chart draws, read from its ECharts option. */
function drawn(t: Locator) {
  return t.getByTestId('chart').evaluate((el) => {
    const o = (el as unknown as { __chart: { getOption(): any } }).__chart.getOption();
    return {
      categories: (o.xAxis?.[0]?.data ?? null) as string[] | null,
      series: (o.series as any[]).map((s) => ({ type: s.type as string, data: s.data as unknown[] })),
    };
  });
}

async function cells(table: Locator): Promise<string[][]> {
  return table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())));
}

async function openDemo(page: Page) {
  await login(page, undefined, '#/dashboards');
  await expect(page.getByTestId('dashboard').getByRole('heading', { level: 2 })).toHaveText('投料概览');
  await expect(page.locator('[data-test=tile][data-ready]')).toHaveCount(6);
  await expect(page.locator('[data-test=tile] [data-test=chart][data-drawn]')).toHaveCount(5);
}

test('the demo dashboard draws each chart from the demo rows, its numbers one switch away', async ({ page }) => {
  test.slow();
  await openDemo(page);
  for (const c of demo) {
    const want = rowsOf(c.sql);
    const got = await drawn(tile(page, c.name));
    expect(got.series.every((s) => s.type === c.type), c.name).toBe(true);
    const measures = want[0].length - c.dims;
    expect(got.series, c.name).toHaveLength(measures);
    if (c.type === 'pie') {
      expect(got.series[0].data, c.name).toEqual(want.map((r) => expect.objectContaining({ name: r[0], value: Number(r[1]) })));
      continue;
    }
    expect(got.categories, c.name).toEqual(want.map((r) => r.slice(0, c.dims).join(' / ')));
    for (let m = 0; m < measures; m++) expect(got.series[m].data, c.name).toEqual(want.map((r) => Number(r[c.dims + m])));
  }
  // The table chart shows its rows; any other chart switches to them.
  expect(await cells(tile(page, demoTable.name).locator('table'))).toEqual(rowsOf(demoTable.sql));
  const bars = tile(page, demo[0].name);
  await bars.getByTestId('tile-view').click();
  await expect(bars.getByTestId('tile-view')).toHaveAttribute('aria-pressed', 'true');
  expect(await cells(bars.locator('table'))).toEqual(rowsOf(demo[0].sql));
  await expectAccessible(page);
});

test('a new dashboard: charts added, a tile dragged and resized, the layout saved and read back, a chart taken off', async ({ page }) => {
  test.slow();
  const name = `e2e 看板 ${Date.now()}`;
  try {
    await login(page, undefined, '#/dashboards');
    await page.getByTestId('dashboard-name').fill(name);
    await page.getByTestId('dashboard-create').click();
    await expect(page.getByTestId('dashboard').getByRole('heading', { level: 2 })).toHaveText(name);
    for (const chart of [demo[0].name, demo[1].name]) {
      await page.getByTestId('chart-add-pick').selectOption({ label: chart });
      await page.getByTestId('chart-add').click();
      await expect(tile(page, chart)).toBeVisible();
    }
    const first = tile(page, demo[0].name);
    const second = tile(page, demo[1].name);
    await expect(second).toHaveCSS('grid-row-start', '10');

    // Dragged by its handle half the grid to the right: beside the first.
    const grid = await page.getByTestId('tiles').boundingBox();
    const handle = await second.getByTestId('tile-move').boundingBox();
    const x = handle!.x + handle!.width / 2;
    const y = handle!.y + handle!.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + (grid!.width + 10) / 2, y - 200, { steps: 8 });
    await page.mouse.up();
    await expect(second).toHaveCSS('grid-column-start', '13');
    await expect(second).toHaveCSS('grid-row-start', '1');
    // Resized from the keyboard: two rows taller, two columns narrower.
    const resize = first.getByTestId('tile-resize');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowLeft']) await resize.press(key);
    await expect(page.getByTestId('announce')).toContainText('10');
    await expect(page.getByTestId('layout-dirty')).toBeVisible();
    await page.getByTestId('layout-save').click();
    await expect(page.getByTestId('dashboard-note')).toBeVisible();
    await expect(page.getByTestId('layout-dirty')).toHaveCount(0);

    // The service's listing holds the saved layout, and a reload shows it.
    const layout = await page.evaluate(async (dname) => {
      const res = await fetch('/authdata/Dashboards', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', token: sessionStorage.getItem('rationd.token') ?? '' },
        body: JSON.stringify({ name: 'getDashboards', parammaps: {} }),
      });
      const rows = (await res.json()).data.dashboards as { dname: string; content: { layout: Record<string, unknown>[] } }[];
      return rows.find((r) => r.dname === dname)!.content.layout.map(({ id, x, y, w, h }) => ({ id, x, y, w, h }));
    }, name);
    expect(layout).toEqual([
      { id: '1', x: 0, y: 0, w: 10, h: 11 },
      { id: '2', x: 12, y: 0, w: 12, h: 9 },
    ]);
    await page.reload();
    await expect(first).toHaveAttribute('style', /--area: 1 \/ 1 \/ span 11 \/ span 10/);
    await expect(second).toHaveAttribute('style', /--area: 1 \/ 13 \/ span 9 \/ span 12/);

    await second.getByTestId('tile-remove').click();
    await page.getByTestId('confirm-ok').click();
    await expect(page.getByTestId('tile')).toHaveCount(1);
    expect(sql(`SELECT GROUP_CONCAT(dc.chartid) FROM dashboard_chart dc JOIN dashboard d ON d.id = dc.dashboardid WHERE d.dname = '${name}'`).trim()).toBe('1');
  } finally {
    sql(`DELETE dc FROM dashboard_chart dc JOIN dashboard d ON d.id = dc.dashboardid WHERE d.dname = '${name}'`);
    sql(`DELETE FROM dashboard WHERE dname = '${name}'`);
  }
});

test('at phone width the tiles stack one per row in reading order', async ({ page }) => {
  await openDemo(page);
  // Logged in at desktop width: on a phone the menu hides in a drawer.
  await page.setViewportSize({ width: 390, height: 844 });
  const boxes = await page.getByTestId('tile').evaluateAll((tiles) =>
    tiles.map((t) => {
      const r = t.getBoundingClientRect();
      return { id: (t as HTMLElement).dataset.chart!, left: Math.round(r.left), width: Math.round(r.width), top: r.top, bottom: r.bottom };
    }),
  );
  const stacked = [...boxes].sort((a, b) => a.top - b.top);
  expect(stacked.map((b) => b.id)).toEqual(['1', '2', '3', '4', '5', '6']);
  for (let i = 0; i < stacked.length; i++) {
    expect(stacked[i].left).toBe(stacked[0].left);
    expect(stacked[i].width).toBe(stacked[0].width);
    if (i > 0) expect(stacked[i].top).toBeGreaterThanOrEqual(stacked[i - 1].bottom);
  }
  expect(stacked[0].width).toBeGreaterThan(300);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await expectAccessible(page);
});
