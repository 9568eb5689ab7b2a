import { describe, expect, it } from 'vitest';
import { strFromU8, unzipSync } from 'fflate';
import { columnName, sheetName, sheetOf, workbookName, xlsxOf } from './xlsx';

/** The cells of the workbook's one sheet, by reference: number or text. */
function readBack(file: Uint8Array) {
  const parts = unzipSync(file);
  const sheet = strFromU8(parts['xl/worksheets/sheet1.xml']);
  const cells: Record<string, number | string> = {};
  for (const m of sheet.matchAll(/<c r="([A-Z]+\d+)"([^>]*)>(.*?)<\/c>/g)) {
    const inline = /<t[^>]*>(.*?)<\/t>/.exec(m[3]);
    if (m[2].includes('t="inlineStr"')) {
      cells[m[1]] = inline![1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    } else {
      cells[m[1]] = Number(/<v>(.*?)<\/v>/.exec(m[3])![1]);
    }
  }
  const merges = [...sheet.matchAll(/<mergeCell ref="([^"]+)"\/>/g)].map((m) => m[1]);
  const workbook = strFromU8(parts['xl/workbook.xml']);
  return { names: Object.keys(parts).sort(), cells, merges, workbook };
}

describe('xlsxOf', () => {
  it('writes a grouped head as merged cells and rows with numbers as numbers', () => {
    const model = {
      columns: [
        { label: '饲料名称', children: [{ label: '栏舍/饲料参数', prop: 'A' }] },
        { label: '玉米青贮', children: [{ label: '理论', prop: 'a0' }, { label: '实际', prop: 'a1' }] },
        { label: '备注 <a&b>', prop: 'note' },
      ],
      rows: [
        { A: '泌乳一圈', a0: '6405.00', a1: -12.5, note: '007' },
        { A: '泌乳二圈', a0: null, a1: 3, note: ' 钙' },
      ],
    };
    const book = readBack(xlsxOf(sheetOf('getMaterialAccuracy', model)));
    expect(book.names).toEqual([
      '[Content_Types].xml', '_rels/.rels', 'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/workbook.xml', 'xl/worksheets/sheet1.xml',
    ]);
    expect(book.workbook).toContain('name="getMaterialAccuracy"');
    expect(book.merges).toEqual(['B1:C1', 'D1:D2']);
    expect(book.cells).toEqual({
      A1: '饲料名称', B1: '玉米青贮', D1: '备注 <a&b>',
      A2: '栏舍/饲料参数', B2: '理论', C2: '实际',
      A3: '泌乳一圈', B3: 6405, C3: -12.5, D3: '007',
      A4: '泌乳二圈', C4: 3, D4: ' 钙',
    });
  });

  it.each([
    [0, 'A'], [25, 'Z'], [26, 'AA'], [701, 'ZZ'], [702, 'AAA'],
  ])('names column %i %s', (i, name) => {
    expect(columnName(i)).toBe(name);
  });

  it('keeps sheet and file names to what Excel and file systems take', () => {
    expect(sheetName('a/b:c[1]*?')).toBe('a b c 1');
    expect(sheetName('x'.repeat(40))).toHaveLength(31);
    expect(sheetName(' / ')).toBe('Sheet1');
    expect(workbookName('plan 12/01')).toBe('plan 12_01.xlsx');
  });
});
