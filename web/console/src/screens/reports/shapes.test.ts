import { describe, expect, it } from 'vitest';
import { shapeOf, valueOf, type ReportShape } from './shapes';
import { columnsOption, curveOption, seriesOption, smallColumns } from './options';
import { tableOf, type TableWords } from './tables';
import { leavesOf } from '../../components/groupedHeaders';

// Answers as the service gives them for the demo reports (trimmed).
const series = {
  list: {
    data1: ['泌乳一圈', '泌乳二圈'],
    data2: ['2026-12-01', '2026-12-02', '2026-12-03'],
    data3: [{ data: ['102.82', '', '99.26'] }, { data: ['99.72', '100.87', '100.50'] }],
  },
  data: [],
};
const columns = {
  list: { data1: ['2026-12-01', '2026-12-02'], data2: ['5780.00', '4880.00'], data3: ['5841.25', '5035.75'], data4: [2, 2], data5: ['101.06', null] },
};
const byFarm = { list: { data1: ['1000'], data2: ['13684.00'], data3: ['13883.60'], data4: ['2'], data5: ['101.46'] } };
const curve = {
  list: {
    data1: ['06:00:10', '06:02:00', '06:05:30'],
    data2: ['2205.00', '2205.00', '2625.00'],
    data3: ['500.00', '1480.00', '2400.00'],
    data4: [['06:00:00', '0.00'], ['06:04:30', '2190.00']],
    data5: [['06:04:00', '2190.00'], ['06:06:30', '2605.60']],
  },
};
const merged = {
  list: {
    data1: ['06:00:00', '06:01:00'],
    data2: [['06:00:10', '2205.00'], ['06:05:30', '2625.00']],
    data3: [['06:00:00', '0'], ['06:01:00', '960']],
    data4: [['06:00:00', '0.00']],
    data5: [['06:04:00', '2190.00', '泌乳配方', '玉米青贮'], ['06:04:00', '2190.00', '泌乳配方', '玉米青贮']],
  },
};
const feeds = {
  list: {
    data1: [{ A: '泌乳一圈', a0: '6405.00', a1: '6544.25', a2: null, a3: null }],
    data2: [
      { label: '饲料名称', children: [{ label: '栏舍/饲料参数', prop: 'A' }] },
      { label: '精料补充料', children: [{ label: '理论', prop: 'a2' }, { label: '实际', prop: 'a3' }] },
      { label: '玉米青贮', children: [{ label: '理论', prop: 'a0' }, { label: '实际', prop: 'a1' }] },
    ],
  },
};
const plan = {
  list: {
    data1: [{ label: '车次', prop: 'projname' }, { label: '玉米青贮', prop: '玉米青贮' }, {}],
    data2: [{ projname: '第一车', 玉米青贮: '2205.00', fname: '玉米青贮' }],
  },
};
const nutrients = {
  list: {
    data: [
      { index: '干物质（kg）', ft: 22.6, tmr: 23.052, cyl: 22.148 },
      { index: ' 产奶净能（MJ）', ft: 160.3, tmr: 163.506, cyl: 157.094 },
      { index: '干物质（kg）', ft: 13.1, tmr: 13.1, cyl: 12.445 },
      { index: ' 产奶净能（MJ）', ft: 70.2, tmr: 70.2, cyl: 66.69 },
    ],
  },
  data: [{ tname: '泌乳配方', ftid: '1' }, { tname: '干奶配方', ftid: '2' }],
};

const words: TableWords = {
  date: 'date', group: 'group', time: 'time', columns: ['p', 'a', 'n', 'r'],
  planned: 'planned', actual: 'actual', recorded: 'recorded', start: 'start', end: 'end',
};

describe('shapeOf', () => {
  it.each<[string, unknown, Partial<ReportShape>]>([
    ['no answer', null, { kind: 'empty' }],
    ['an answer without list', { code: 0 }, { kind: 'unknown' }],
    ['series by name', series, {
      kind: 'series', dates: ['2026-12-01', '2026-12-02', '2026-12-03'],
      series: [{ name: '泌乳一圈', values: [102.82, null, 99.26] }, { name: '泌乳二圈', values: [99.72, 100.87, 100.5] }],
    }],
    ['column lists by day', columns, {
      kind: 'columns', dated: true, categories: ['2026-12-01', '2026-12-02'],
      columns: [[5780, 4880], [5841.25, 5035.75], [2, 2], [101.06, null]],
    }],
    ['column lists by farm', byFarm, { kind: 'columns', dated: false, categories: ['1000'] }],
    ['a mixing run', curve, {
      kind: 'curve', recorded: false,
      planned: [['06:00:10', 2205], ['06:02:00', 2205], ['06:05:30', 2625]],
      actual: [['06:00:10', 500], ['06:02:00', 1480], ['06:05:30', 2400]],
      starts: [['06:00:00', 0], ['06:04:30', 2190]],
      ends: [['06:04:00', 2190], ['06:06:30', 2605.6]],
    }],
    ['a mixing run with its recorded weighing', merged, {
      kind: 'curve', recorded: true,
      planned: [['06:00:10', 2205], ['06:05:30', 2625]],
      actual: [['06:00:00', 0], ['06:01:00', 960]],
      ends: [['06:04:00', 2190, '玉米青贮']],
    }],
    ['feeds under grouped headers', feeds, { kind: 'table', variant: 'feeds', rows: feeds.list.data1 }],
    ['the feeding plan', plan, {
      kind: 'table', variant: 'plan', columns: [{ label: '车次', prop: 'projname' }, { label: '玉米青贮', prop: '玉米青贮' }],
    }],
  ])('reads %s', (_, answer, expected) => {
    expect(shapeOf(answer)).toMatchObject(expected);
  });

  it('pivots nutrients into a column group per formula named by the report rows', () => {
    const shape = shapeOf(nutrients, { figure: '指标', ft: '配方', tmr: 'TMR', cyl: '采食' });
    expect(shape).toMatchObject({
      kind: 'table',
      variant: 'nutrients',
      columns: [
        { label: '指标', prop: 'index' },
        { label: '泌乳配方', children: [{ label: '配方', prop: 'ft0' }, { label: 'TMR', prop: 'tmr0' }, { label: '采食', prop: 'cyl0' }] },
        { label: '干奶配方', children: [{ prop: 'ft1' }, { prop: 'tmr1' }, { prop: 'cyl1' }] },
      ],
      rows: [
        { index: '干物质（kg）', ft0: 22.6, tmr0: 23.052, cyl0: 22.148, ft1: 13.1, tmr1: 13.1, cyl1: 12.445 },
        { index: '产奶净能（MJ）', ft0: 160.3, ft1: 70.2, cyl1: 66.69 },
      ],
    });
  });

  it.each([['12.5', 12.5], [3, 3], ['', null], ['n/a', null], [null, null], [Infinity, null]])('reads %j as %j', (v, n) => {
    expect(valueOf(v)).toBe(n);
  });
});

describe('options and tables', () => {
  it('draws series as lines with gaps and lists them by day', () => {
    const shape = shapeOf(series);
    if (shape.kind !== 'series') throw new Error(shape.kind);
    const o = seriesOption(shape) as { xAxis: { data: string[] }; series: Array<{ type: string; name: string; data: unknown[] }> };
    expect(o.xAxis.data).toEqual(series.list.data2);
    expect(o.series.map((s) => [s.type, s.name, s.data])).toEqual([
      ['line', '泌乳一圈', [102.82, null, 99.26]],
      ['line', '泌乳二圈', [99.72, 100.87, 100.5]],
    ]);
    const t = tableOf(shape, words)!;
    expect(leavesOf(t.columns).map((l) => l.label)).toEqual(['date', '泌乳一圈', '泌乳二圈']);
    expect(t.rows[1]).toEqual({ date: '2026-12-02', s0: null, s1: 100.87 });
  });

  it.each([
    ['by day as lines', columns, 'line', 'date'],
    ['by farm as bars', byFarm, 'bar', 'group'],
  ])('draws column lists %s', (_, answer, type, first) => {
    const shape = shapeOf(answer);
    if (shape.kind !== 'columns') throw new Error(shape.kind);
    const o = columnsOption(shape, words.columns) as { series: Array<{ type: string; name: string; data: unknown[] }> };
    expect(o.series.map((s) => s.type)).toEqual([type, type, type, type]);
    expect(o.series.map((s) => s.name)).toEqual(words.columns);
    expect(o.series[0].data).toEqual(shape.columns[0]);
    expect(leavesOf(tableOf(shape, words)!.columns)[0].label).toBe(first);
  });

  it.each([
    [[[5780, 4880], [5841.25, 5035.75], [2, 2], [101.06, null]], [false, false, true, true]],
    [[[10, 20], [15, null], [3, 2.5], [null, null]], [false, false, false, true]],
    [[[0], [null], [0], [0]], [false, false, false, false]],
  ])('gives columns far below the largest an axis of their own: %j', (cols, small) => {
    expect(smallColumns(cols)).toEqual(small);
    const o = columnsOption({ kind: 'columns', categories: ['2026-12-01'], dated: true, columns: cols }, words.columns) as {
      yAxis: unknown;
      series: Array<{ yAxisIndex?: number }>;
    };
    expect(Array.isArray(o.yAxis)).toBe(small.some(Boolean));
    if (small.some(Boolean)) expect(o.series.map((x) => x.yAxisIndex)).toEqual(small.map((b) => (b ? 1 : 0)));
  });

  it('draws a run on one time axis: target steps, weighed line, start and end marks', () => {
    const shape = shapeOf(merged);
    if (shape.kind !== 'curve') throw new Error(shape.kind);
    const o = curveOption(shape, words) as { xAxis: { data: string[] }; series: Array<{ name: string; data: unknown[] }> };
    expect(o.xAxis.data).toEqual(['06:00:00', '06:00:10', '06:01:00', '06:04:00', '06:05:30']);
    expect(o.series.map((s) => s.name)).toEqual(['planned', 'recorded', 'start', 'end']);
    expect(o.series[1].data).toEqual([['06:00:00', 0], ['06:01:00', 960]]);
    expect(o.series[3].data).toEqual([{ value: ['06:04:00', 2190], name: '玉米青贮' }]);
    const t = tableOf(shape, words)!;
    expect(t.rows[0]).toEqual({ time: '06:00:00', planned: null, actual: 0, start: 0, end: null });
    expect(t.rows).toHaveLength(5);
  });
});
