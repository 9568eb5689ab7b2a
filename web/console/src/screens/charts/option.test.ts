import { describe, expect, it } from 'vitest';
import { describe as describeDraft, emptyDraft, type ChartType } from './description';
import { categoryText, chartOption, numberOf, tableColumns, type OptionTexts } from './option';

const texts: OptionTexts = { measure: (m) => `${m.Column} (${m.calculFunc})`, all: 'all' };
const description = (chartType: ChartType, dimensions = ['penname', 'feeddate']) =>
  describeDraft({
    ...emptyDraft(),
    chartType,
    source: 'demo_feeding',
    dimensions,
    measures: [
      { column: 'weight', func: 'sum' },
      { column: 'id', func: 'count' },
      { column: 'weight', func: 'avg' },
    ],
  });
// As the service answers: text values, dates in RFC 3339, a NULL left out.
const rows = [
  { penname: '干奶圈', feeddate: '2026-12-01T00:00:00+08:00', weight: '1208.40', id: '2' },
  { penname: '泌乳一圈', feeddate: '2026-12-02T00:00:00Z', id: '5' },
];

describe('chartOption', () => {
  it.each(['bar', 'line'] as const)('%s: dimensions on the axis, one series per measured column', (type) => {
    const o = chartOption(description(type), rows, texts) as any;
    expect(o.xAxis.data).toEqual(['干奶圈 / 2026-12-01', '泌乳一圈 / 2026-12-02']);
    expect(o.series.map((s: any) => [s.type, s.name, s.data])).toEqual([
      [type, 'weight (sum)', [1208.4, null]],
      [type, 'id (count)', [2, 5]],
    ]);
    expect(o.legend.show).not.toBe(false);
  });

  it('pie: one ring per measure, named slices', () => {
    const o = chartOption(description('pie', ['penname']), rows, texts) as any;
    expect(o.series).toHaveLength(2);
    expect(o.series[0]).toMatchObject({ type: 'pie', name: 'weight (sum)', data: [{ name: '干奶圈', value: 1208.4 }, { name: '泌乳一圈', value: null }] });
    expect(o.series[0].center[0]).toBe('25%');
    expect(o.series[1].center[0]).toBe('75%');
  });

  it('without dimensions every row is the one category', () => {
    const o = chartOption(description('bar', []), [{ weight: '10' }], texts) as any;
    expect(o.xAxis.data).toEqual(['all']);
    expect(o.series[0].data).toEqual([10]);
  });

  it('table columns: dimensions, then each measured column once', () => {
    expect(tableColumns(description('table'), texts)).toEqual([
      { key: 'penname', label: 'penname' },
      { key: 'feeddate', label: 'feeddate' },
      { key: 'weight', label: 'weight (sum)' },
      { key: 'id', label: 'id (count)' },
    ]);
  });

  it.each([
    ['2026-12-01T00:00:00+08:00', '2026-12-01'],
    ['2026-12-01T06:30:00+08:00', '2026-12-01 06:30:00'],
    ['泌乳一圈', '泌乳一圈'],
    [undefined, ''],
  ])('category %j reads %j', (v, want) => {
    expect(categoryText(v)).toBe(want);
  });

  it.each([
    ['12.50', 12.5],
    ['-3', -3],
    ['', null],
    ['abc', null],
    [undefined, null],
    [7, 7],
  ])('number of %j is %j', (v, want) => {
    expect(numberOf(v)).toBe(want);
  });
});
