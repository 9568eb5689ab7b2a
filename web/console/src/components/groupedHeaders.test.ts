import { describe, expect, it } from 'vitest';
import { columnsOf, headerRows, leavesOf, numberOf } from './groupedHeaders';

describe('grouped headers', () => {
  it('lays out nested headers with spans, a flat leaf reaching the lowest row', () => {
    const cols = columnsOf([
      { label: '指标', prop: 'index' },
      { label: '泌乳配方', children: [{ label: '配方', prop: 'b0ft' }, { label: 'TMR', prop: 'b0tmr' }] },
      { label: '组', children: [{ label: '内', children: [{ label: 'x', prop: 'x' }] }, { label: 'y', prop: 'y' }] },
      {},
      { label: 'no prop' },
    ]);
    expect(leavesOf(cols).map((l) => l.prop)).toEqual(['index', 'b0ft', 'b0tmr', 'x', 'y']);
    const rows = headerRows(cols);
    const brief = rows.map((r) => r.map((c) => `${c.label}@${c.col}:${c.rowspan}x${c.colspan}`));
    expect(brief).toEqual([
      ['指标@0:3x1', '泌乳配方@1:1x2', '组@3:1x2'],
      ['配方@1:2x1', 'TMR@2:2x1', '内@3:1x1', 'y@4:2x1'],
      ['x@3:1x1'],
    ]);
  });

  it.each([
    [12, 12], ['2205.00', 2205], ['-0.24', -0.24], [' 7 ', 7], ['007', null], ['1e3', null], ['', null], [null, null], [NaN, null],
  ])('reads %j as the number %j', (v, n) => {
    expect(numberOf(v)).toBe(n);
  });
});
