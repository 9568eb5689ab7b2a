import { describe, expect, it } from 'vitest';
import { columnsOf, formatValue, isNumeric, nextSort, numericColumns, sortRows, type Row } from './table';

describe('columnsOf', () => {
  it('takes every row into account, in first-seen order', () => {
    // A NULL value is absent from its row: the first row lacks phone.
    expect(columnsOf([{ id: 1, name: 'a' }, { id: 2, phone: '1', name: 'b' }, {}])).toEqual(['id', 'name', 'phone']);
    expect(columnsOf([])).toEqual([]);
  });
});

describe('formatValue', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [2.5, '2.5'],
    [true, 'true'],
    ['2.6000', '2.6000'],
    ['2026-12-18T04:35:50Z', '2026-12-18 04:35:50'],
    ['2021-03-04T05:06:07.25+08:00', '2021-03-04 05:06:07.25'],
    ['2021-03-04T05:06:07 extra', '2021-03-04T05:06:07 extra'],
    [{ a: [1] }, '{"a":[1]}'],
  ])('%j reads %j', (value, text) => {
    expect(formatValue(value)).toBe(text);
  });
});

describe('isNumeric', () => {
  it.each([
    [3, true],
    [-0.5, true],
    [Number.NaN, false],
    ['12', true],
    ['-12.50', true],
    ['0.45', true],
    ['007', false],
    ['1e5', false],
    ['12a', false],
    ['', false],
    [null, false],
  ])('%j: %s', (value, numeric) => {
    expect(isNumeric(value)).toBe(numeric);
  });
});

describe('numericColumns', () => {
  it('needs every present value numeric and at least one', () => {
    const rows: Row[] = [
      { n: 1, t: '2.60', mixed: 1, empty: '' },
      { n: 20, mixed: 'x', empty: null },
      { t: '' },
    ];
    expect([...numericColumns(rows, ['n', 't', 'mixed', 'empty', 'absent'])]).toEqual(['n', 't']);
  });
});

describe('sortRows', () => {
  const rows: Row[] = [
    { id: 1, w: '9', name: 'b' },
    { id: 2, w: '10', name: 'a' },
    { id: 3, name: 'b' },
    { id: 4, w: '9', name: 'c' },
    { id: 5, w: '', name: 'a' },
  ];
  const ids = (r: Row[]) => r.map((x) => x.id);

  it.each([
    ['numbers ascending, ties in page order, empties last', 'w', 'ascending', true, [1, 4, 2, 3, 5]],
    ['numbers descending, ties still in page order, empties last', 'w', 'descending', true, [2, 1, 4, 3, 5]],
    ['text ascending, stable', 'name', 'ascending', false, [2, 5, 1, 3, 4]],
    ['text descending, stable', 'name', 'descending', false, [4, 1, 3, 2, 5]],
  ] as const)('%s', (_case, column, direction, numeric, expected) => {
    expect(ids(sortRows(rows, { column, direction }, numeric))).toEqual(expected);
  });

  it('leaves the given rows as they were', () => {
    sortRows(rows, { column: 'id', direction: 'descending' }, true);
    expect(ids(rows)).toEqual([1, 2, 3, 4, 5]);
  });
});

describe('nextSort', () => {
  it('starts ascending and flips on the same column', () => {
    const first = nextSort(null, 'a');
    expect(first).toEqual({ column: 'a', direction: 'ascending' });
    expect(nextSort(first, 'a')).toEqual({ column: 'a', direction: 'descending' });
    expect(nextSort(nextSort(first, 'a'), 'b')).toEqual({ column: 'b', direction: 'ascending' });
  });
});
