import { expect, test, type Locator, type Page } from '@playwright/test';
import { strFromU8, unzipSync } from 'fflate';
import { readFileSync } from 'node:fs';
import { admin, expectAccessible, login, signToken } from './support';

type List = Record<string, unknown[]>;
interface Answer {
  list: List;
  data: Array<Record<string, unknown>>;
}

/** What the service answers for the report, asked directly. */
async function answerOf(page: Page, name: string, parammaps: Record<string, string>): Promise<Answer> {
  const res = await page.request.post('/authdata/GetReportform', {
    headers: { token: signToken(admin.user, 600) },
    data: { name, parammaps },
  });
  const body = await res.json();
  expect(body.msg, JSON.stringify(body)).toBe('ok');
  expect(body.data, `${name} answers rows`).not.toBeNull();
  return body.data as Answer;
}

/** Chooses the report on the screen, fills its conditions and shows it. */
async function show(page: Page, name: string, params: Record<string, string>): Promise<Locator> {
  await login(page, admin, '#/reports');
  await page.getByTestId('report').selectOption(name);
  for (const [k, v] of Object.entries(params)) await page.getByTestId(`param-${k}`).fill(v);
  await page.getByTestId('run').click();
  const result = page.getByTestId('report-result');
  await expect(result).toHaveAttribute('aria-busy', 'false');
  return result;
}

async function drawn(page: Page): Promise<{ xAxis: unknown[]; series: Array<{ type: string; data: unknown[] }> }> {
  const chart = page.getByTestId('chart');
  await expect(chart).toHaveAttribute('data-drawn', '1');
  return chart.evaluate((el) => {
    const o = (el as unknown as { __chart: { getOption(): Record<string, any> } }).__chart.getOption();
    return { xAxis: o.xAxis[0].data, series: o.series.map((s: any) => ({ type: s.type, data: s.data })) };
  });
}

/** The body of the shown table: per row, cell text by the column's prop. */
async function shownRows(table: Locator): Promise<Array<Record<string, string>>> {
  return table.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => Object.fromEntries([...tr.querySelectorAll('[data-prop]')].map((c) => [c.getAttribute('data-prop'), c.textContent!.trim()]))),
  );
}

const num = (v: unknown) => (v === '' || v === null || v === undefined ? null : Number(v));
const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
const range = { startTime: '2026-12-02', stopTime: '2026-12-03' };
const allDays = { startTime: '2026-12-01', stopTime: '2026-12-31' };

// Charted reports: the series drawn, read from the chart's option, against the service's lists.
const charts: Array<{ name: string; params: Record<string, string>; shape: string; expected: (l: List) => { xAxis?: unknown[]; series: unknown[][] } }> = [
  {
    name: 'getAccuracyByPen', params: range, shape: 'series',
    expected: (l) => ({ xAxis: l.data2, series: l.data3.map((s) => (s as { data: unknown[] }).data.map(num)) }),
  },
  {
    name: 'getFeedEffCostByPen', params: allDays, shape: 'series',
    expected: (l) => ({ xAxis: l.data2, series: l.data3.map((s) => (s as { data: unknown[] }).data.map(num)) }),
  },
  {
    name: 'getFeedEffHL', params: allDays, shape: 'columns',
    expected: (l) => ({ xAxis: l.data1, series: [l.data2, l.data3, l.data4, l.data5].map((c) => c.map(num)) }),
  },
  {
    name: 'getHomeproCurve', params: { runid: '1' }, shape: 'curve',
    expected: (l) => ({
      series: [
        l.data1.map((t, i) => [t, num(l.data2[i])]),
        l.data1.map((t, i) => [t, num(l.data3[i])]),
        (l.data4 as unknown[][]).map((p) => [p[0], num(p[1])]),
      ],
    }),
  },
  {
    name: 'getprocessAnalysisTB', params: { runid: '1' }, shape: 'curve',
    expected: (l) => ({
      series: [
        (l.data2 as unknown[][]).map((p) => [p[0], num(p[1])]),
        (l.data3 as unknown[][]).map((p) => [p[0], num(p[1])]),
      ],
    }),
  },
];

for (const c of charts) {
  test(`${c.name} is drawn as ${c.shape} from what the service answers`, async ({ page }) => {
    const answer = await answerOf(page, c.name, c.params);
    const result = await show(page, c.name, c.params);
    await expect(result).toHaveAttribute('data-shape', c.shape);
    const option = await drawn(page);
    const expected = c.expected(answer.list);
    if (expected.xAxis) expect(option.xAxis).toEqual(expected.xAxis);
    expected.series.forEach((data, i) => expect(option.series[i].data, `series ${i}`).toEqual(data));
    expect(option.series.length).toBeGreaterThanOrEqual(expected.series.length);
  });
}

test('the conditions narrow the report and stay in the address', async ({ page }) => {
  test.slow(); // the accessibility scan takes seconds on a busy machine
  await show(page, 'getAccuracyByPen', range);
  expect((await drawn(page)).xAxis).toEqual(['2026-12-02', '2026-12-03']);
  expect(new URL(page.url()).hash).toContain('startTime=2026-12-02');
  await page.reload();
  expect((await drawn(page)).xAxis).toEqual(['2026-12-02', '2026-12-03']);
  await expectAccessible(page);
});

// Reports answered as tables: the head and every cell as the service gives them.
const tables: Array<{ name: string; params: Record<string, string>; head: (a: Answer) => unknown[]; rows: (a: Answer) => unknown[] }> = [
  { name: 'getMaterialAccuracy', params: allDays, head: (a) => a.list.data2, rows: (a) => a.list.data1 },
  { name: 'getPriceAnalysis', params: allDays, head: (a) => a.list.data2, rows: (a) => a.list.data1 },
  { name: 'downloadPlan', params: {}, head: (a) => a.list.data1, rows: (a) => a.list.data2 },
];

type Header = { label?: string; prop?: string; children?: Header[] };
const leaves = (hs: Header[]): Header[] => hs.flatMap((h) => (h.children ? leaves(h.children) : h.prop ? [h] : []));

for (const c of tables) {
  test(`${c.name} is shown as a table with its grouped head`, async ({ page }) => {
    const answer = await answerOf(page, c.name, c.params);
    const result = await show(page, c.name, c.params);
    await expect(result).toHaveAttribute('data-shape', 'table');
    const table = result.getByTestId('table');
    const head = c.head(answer) as Header[];
    const groups = head.filter((h) => h.children).map((h) => h.label);
    for (const g of groups) await expect(table.locator('thead th[scope="colgroup"]', { hasText: g! })).toHaveCount(1);
    const props = leaves(head).map((h) => h.prop!);
    await expect(table.locator('thead th[scope="col"]')).toHaveText(leaves(head).map((h) => h.label!));
    const expected = (c.rows(answer) as Array<Record<string, unknown>>).map((r) => Object.fromEntries(props.map((p) => [p, text(r[p])])));
    expect(await shownRows(table)).toEqual(expected);
  });
}

test('the nutrient tables put each formula under its own column group', async ({ page }) => {
  test.slow(); // the accessibility scan takes seconds on a busy machine
  const answer = await answerOf(page, 'judgenurFTReportDetail', {});
  const result = await show(page, 'judgenurFTReportDetail', {});
  const table = result.getByTestId('table');
  const names = answer.data.map((r) => String(r.tname));
  await expect(table.locator('thead th[scope="colgroup"]')).toHaveText(names);
  const figures = answer.list.data as Array<Record<string, unknown>>;
  const per = figures.length / names.length;
  const rows = await shownRows(table);
  expect(rows).toHaveLength(per);
  rows.forEach((row, i) => {
    expect(row.index).toBe(String(figures[i].index).trim());
    names.forEach((_, b) => {
      const f = figures[b * per + i];
      expect([row[`ft${b}`], row[`tmr${b}`], row[`cyl${b}`]]).toEqual([text(f.ft), text(f.tmr), text(f.cyl)]);
    });
  });
  await expectAccessible(page);
});

test('the shown table is exported as a workbook with its head merged and numbers as numbers', async ({ page }) => {
  const answer = await answerOf(page, 'getMaterialAccuracy', allDays);
  await show(page, 'getMaterialAccuracy', allDays);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export').click()]);
  expect(download.suggestedFilename()).toBe('getMaterialAccuracy.xlsx');
  const parts = unzipSync(new Uint8Array(readFileSync((await download.path())!)));
  const sheet = strFromU8(parts['xl/worksheets/sheet1.xml']);
  const props = leaves(answer.list.data2 as Header[]).map((h) => h.prop!);
  const rows = answer.list.data1 as Array<Record<string, unknown>>;
  // Two head rows, then the table's rows; column B onwards hold the feeds' figures.
  rows.forEach((row, r) => {
    props.slice(1).forEach((p, k) => {
      const ref = `${String.fromCharCode(66 + k)}${r + 3}`;
      const cell = new RegExp(`<c r="${ref}"[^>]*><v>([^<]*)</v></c>`).exec(sheet);
      if (row[p] === null) expect(sheet).not.toContain(`r="${ref}"`);
      else expect(Number(cell?.[1]), ref).toBe(Number(row[p]));
    });
  });
  expect(sheet).toContain('<mergeCell ref="B1:E1"/>');
});
