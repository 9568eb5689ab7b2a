// The data screen against the demo catalogue: reads paged and sorted, the
// workbook export, an import with a rejected row, a confirmed write, the
// phone width, and errors.
import { readFile } from 'node:fs/promises';
import { expect, test, type Page } from '@playwright/test';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { expectAccessible, login, sql } from './support';

const tag = `e2e-data-${process.pid}-${Date.now()}`;

/** err_msg rows only this run's tests match: `${tag}-${prefix}-NN`. */
function addErrors(prefix: string, count: number): void {
  const values = Array.from({ length: count }, (_, i) => {
    const n = String(i + 1).padStart(2, '0');
    return `('${tag}-${prefix}-${n}', 'msg ${n}')`;
  });
  sql(`INSERT INTO err_msg (err, msg) VALUES ${values.join(', ')}`);
}

/** The err column the database holds for a keyword, in the statement's order (id descending). */
function errsInDatabase(keyword: string): string[] {
  return sql(`SELECT err FROM err_msg WHERE LOCATE('${keyword}', err) > 0 ORDER BY id DESC`).trim().split('\n');
}

async function columnTexts(page: Page, column: string): Promise<string[]> {
  const table = page.getByTestId('rows');
  const headers = await table.locator('thead th').allTextContents();
  const index = headers.findIndex((h) => h.replace(/[▲▼]/g, '').trim() === column);
  expect(index, `column ${column} in ${headers.join(',')}`).toBeGreaterThanOrEqual(0);
  return table.locator(`tbody tr td:nth-child(${index + 1})`).allTextContents();
}

test.afterAll(() => {
  sql(`DELETE FROM err_msg WHERE err LIKE '${tag}%'`);
  sql(`DELETE FROM role WHERE name LIKE '${tag}%'`);
});

test('a statement is chosen from the filtered list by keyboard and the address reopens it', async ({ page }) => {
  await login(page, undefined, '#/data');
  await page.getByTestId('statement-filter').fill('errmsglist');
  await expect(page.getByTestId('statement-list').locator('li')).toHaveCount(1);
  await page.getByTestId('statement-filter').press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/#\/data\?name=getErrMsgList$/);
  await expect(page.getByTestId('statement-list').locator('[data-name="getErrMsgList"] button')).toHaveAttribute(
    'aria-current',
    'true',
  );

  await page.reload();
  await expect(page.getByTestId('statement-name')).toHaveText('getErrMsgList');
  await expect(page.getByTestId('param-keyword')).toHaveCount(1);
});

test('a read runs with its parameter, page by page, and sorts the shown page', async ({ page }) => {
  addErrors('page', 25);
  const keyword = `${tag}-page`;
  const expected = errsInDatabase(keyword);
  expect(expected).toHaveLength(25);

  await login(page, undefined, '#/data?name=getErrMsgList');
  await page.getByTestId('param-keyword').fill(keyword);
  await page.getByTestId('run').click();
  const summary = page.getByTestId('page-summary');
  await expect(summary).toHaveText('共 25 行，第 1 / 2 页');
  expect(await columnTexts(page, 'err')).toEqual(expected.slice(0, 20));
  await expect(page.getByTestId('page-prev')).toBeDisabled();

  await page.getByTestId('page-next').click();
  await expect(summary).toHaveText('共 25 行，第 2 / 2 页');
  expect(await columnTexts(page, 'err')).toEqual(expected.slice(20));
  await expect(page.getByTestId('page-next')).toBeDisabled();

  await page.getByTestId('page-size').selectOption('50');
  await expect(summary).toHaveText('共 25 行，第 1 / 1 页');
  expect(await columnTexts(page, 'err')).toEqual(expected);

  // Sorting orders the shown page only, and says so on the header.
  const header = page.getByTestId('rows').locator('th', { hasText: /^\s*err/ });
  await header.getByRole('button').click();
  await expect(header).toHaveAttribute('aria-sort', 'ascending');
  expect(await columnTexts(page, 'err')).toEqual([...expected].sort());
  await header.getByRole('button').click();
  await expect(header).toHaveAttribute('aria-sort', 'descending');
  expect(await columnTexts(page, 'err')).toEqual([...expected].sort().reverse());
});

/** The text rows of the first sheet of a workbook (inline or shared strings). */
function sheetRows(workbook: Uint8Array): string[][] {
  const files = unzipSync(workbook);
  const decode = (s: string) =>
    s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const shared = files['xl/sharedStrings.xml']
    ? [...strFromU8(files['xl/sharedStrings.xml']).matchAll(/<si>([\s\S]*?)<\/si>/g)].map((m) =>
        decode([...m[1].matchAll(/<t[^>]*>([^<]*)<\/t>/g)].map((t) => t[1]).join('')),
      )
    : [];
  const xml = strFromU8(files['xl/worksheets/sheet1.xml']);
  return [...xml.matchAll(/<row[^>]*>([\s\S]*?)<\/row>/g)].map((row) =>
    [...row[1].matchAll(/<c r="[A-Z]+\d+"([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)].map(([, attrs, body = '']) => {
      const text = [...body.matchAll(/<t[^>]*>([^<]*)<\/t>/g)].map((t) => t[1]).join('');
      if (text) return decode(text);
      const value = /<v>([^<]*)<\/v>/.exec(body)?.[1] ?? '';
      return attrs.includes('t="s"') ? shared[Number(value)] : decode(value);
    }),
  );
}

test('the export downloads the same read as a workbook', async ({ page }) => {
  addErrors('export', 3);
  const keyword = `${tag}-export`;
  await login(page, undefined, '#/data?name=getErrMsgList');
  await page.getByTestId('param-keyword').fill(keyword);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export').click()]);
  expect(download.suggestedFilename()).toMatch(/\.xlsx$/);
  const rows = sheetRows(new Uint8Array(await readFile(await download.path())));
  const errColumn = rows[0].indexOf('err');
  expect(rows[0]).toEqual(expect.arrayContaining(['id', 'err', 'msg']));
  expect(rows.slice(1).map((r) => r[errColumn])).toEqual(errsInDatabase(keyword));
  await expect(page.getByTestId('error')).toHaveCount(0);
});

/** A workbook of one sheet "Sheet1" holding the given rows as text cells. */
function workbookOf(rows: string[][]): Buffer {
  const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const col = (i: number) => String.fromCharCode(65 + i);
  const sheetData = rows
    .map((r, y) => `<row r="${y + 1}">${r.map((v, x) => `<c r="${col(x)}${y + 1}" t="inlineStr"><is><t>${esc(v)}</t></is></c>`).join('')}</row>`)
    .join('');
  const ns = 'http://schemas.openxmlformats.org';
  const zip = zipSync({
    '[Content_Types].xml': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="${ns}/package/2006/content-types">` +
        `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
        `<Default Extension="xml" ContentType="application/xml"/>` +
        `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
        `<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>`,
    ),
    '_rels/.rels': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${ns}/package/2006/relationships">` +
        `<Relationship Id="rId1" Type="${ns}/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    ),
    'xl/workbook.xml': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${ns}/spreadsheetml/2006/main" xmlns:r="${ns}/officeDocument/2006/relationships">` +
        `<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    ),
    'xl/_rels/workbook.xml.rels': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${ns}/package/2006/relationships">` +
        `<Relationship Id="rId1" Type="${ns}/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
    ),
    'xl/worksheets/sheet1.xml': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${ns}/spreadsheetml/2006/main"><sheetData>${sheetData}</sheetData></worksheet>`,
    ),
  });
  return Buffer.from(zip);
}

test('an import stores the good rows and lists the rejected one with its reason', async ({ page }) => {
  const workbook = workbookOf([
    ['name', 'remark'],
    [`${tag}-role-a`, 'first'],
    ['', 'no name'],
    [`${tag}-role-b`, 'third'],
  ]);
  await login(page, undefined, '#/data?name=insertRole');
  await page.getByTestId('import-file').setInputFiles({
    name: 'roles.xlsx',
    mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    buffer: workbook,
  });
  await page.getByTestId('import-required').fill('name');
  await page.getByTestId('import').click();

  const result = page.getByTestId('import-result');
  await expect(result.getByTestId('import-summary')).toHaveText('已导入 2 行，未导入 1 行');
  const cells = await result.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent?.trim())),
  );
  expect(cells).toEqual([['1', '未导入', 'name 未填或格式错误', 'name: ; remark: no name']]);
  expect(sql(`SELECT name, remark FROM role WHERE name LIKE '${tag}%' ORDER BY name`)).toBe(
    `${tag}-role-a\tfirst\n${tag}-role-b\tthird\n`,
  );
});

test('a write runs only when confirmed and shows the rows it changed', async ({ page }) => {
  addErrors('write', 1);
  const id = sql(`SELECT id FROM err_msg WHERE err = '${tag}-write-01'`).trim();
  const msgInDatabase = () => sql(`SELECT msg FROM err_msg WHERE id = ${id}`).trim();

  await login(page, undefined, '#/data?name=updateErrMsg');
  await page.getByTestId('param-msg').fill('changed by the console');
  await page.getByTestId('param-id').fill(id);

  await page.getByTestId('run').click();
  await page.getByTestId('confirm-cancel').click();
  await expect(page.getByTestId('confirm')).toBeHidden();
  await expect(page.getByTestId('write-result')).toHaveCount(0);
  expect(msgInDatabase()).toBe('msg 01');

  await page.getByTestId('run').click();
  await expect(page.getByTestId('confirm')).toContainText('updateErrMsg');
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('write-result')).toHaveText('已修改 1 行');
  expect(msgInDatabase()).toBe('changed by the console');
});

test('at phone width the table scrolls inside its frame, the forms stack, and nothing serious is inaccessible', async ({ page }) => {
  // The menus are a closed drawer at this width: log in first.
  await login(page, undefined, '#/data?name=getUserList');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.getByTestId('run').click();
  await expect(page.getByTestId('page-summary')).toContainText('共');

  const frame = page.getByTestId('rows').locator('..');
  const widths = await frame.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  expect(widths.scroll).toBeGreaterThan(widths.client);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);

  const sheet = await page.getByTestId('import-sheet').boundingBox();
  const required = await page.getByTestId('import-required').boundingBox();
  expect(required!.x).toBe(sheet!.x);
  expect(required!.y).toBeGreaterThan(sheet!.y + sheet!.height);
  await expectAccessible(page);
});

test('errors are shown as the service words them; a name the caller may not run is said so', async ({ page }) => {
  const broken = `broken_${process.pid}_${Date.now()}`;
  sql(`INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES ('${broken}', 'SELECT * FROM nothere', NULL, 1)`);
  try {
    await login(page, undefined, `#/data?name=${broken}`);
    for (const button of ['run', 'export']) {
      await page.reload();
      await page.getByTestId(button).click();
      await expect(page.getByTestId('error')).toContainText("nothere' doesn't exist");
    }
  } finally {
    sql(`DELETE FROM apisql WHERE sqlname = '${broken}'`);
  }

  await page.goto('/#/data?name=noSuchStatement');
  await expect(page.getByTestId('unknown-statement')).toContainText('noSuchStatement');
});
