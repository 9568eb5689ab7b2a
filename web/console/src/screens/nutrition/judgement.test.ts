import { describe, expect, it } from 'vitest';
import { barTable, barsOf, judge, judgementLines, judgementTable, shareOption, type NutritionWords } from './judgement';
import { leavesOf } from '../../components/groupedHeaders';

const words: NutritionWords = {
  nutrient: 'nutrient', need: 'need', supply: 'supply', ft: 'ft', h: 'h', s: 's',
  label: (k) => `L:${k}`,
  bar: (b) => `${b.barname} (${b.ccount})`,
};

// The judgement's answer: 21 entries by position (here the first six and the last).
const answer: unknown[] = Array(21).fill(null);
answer[0] = { standard: '干物质（kg）', cowneed: 19.479, ftpro: 22.6, hprov: 22.826, sprov: 21.922 };
answer[4] = { standard: ' 钙（g）', cowneed: 169.68, ftpro: 158, hprov: 159.58, sprov: 153.26 };
answer[9] = { standard: '淀粉', cowneed: null, ftpro: 24.1, hprov: 24.341, sprov: 23.377 };
answer[20] = { standard: '公斤奶成本(元)\t', cowneed: '', ftpro: 1.92, hprov: 1.939, sprov: 1.862 };

describe('judge', () => {
  it.each([
    [100, 94.9, 94.9, 'short'],
    [100, 95, 95, 'met'],
    [100, 105, 105, 'met'],
    [100, 105.1, 105.1, 'excess'],
    [169.68, 158, 93.1, 'short'],
    ['19.479', '22.6', 116, 'excess'],
    ['', 1.92, null, null],
    [null, 24.1, null, null],
    [0, 3, null, null],
    [10, null, null, null],
  ])('need %j, supply %j: %j %%, %j', (need, supply, share, mark) => {
    expect(judge(need, supply)).toEqual({ share, mark });
  });
});

describe('the judgement', () => {
  it('reads entries by position, skipping the empty ones', () => {
    const lines = judgementLines(answer);
    expect(lines.map((l) => l.key)).toEqual(['dry', 'ca', 'starch', 'kprice']);
    expect(lines[1].judged).toEqual({ ft: { share: 93.1, mark: 'short' }, h: { share: 94, mark: 'short' }, s: { share: 90.3, mark: 'short' } });
    expect(judgementLines(Array(21).fill(null))).toEqual([]);
    expect(judgementLines({})).toEqual([]);
  });

  it('tables need against the three supplies, marks kept beside the values', () => {
    const table = judgementTable(judgementLines(answer), words);
    expect(leavesOf(table.columns).map((l) => l.prop)).toEqual(['label', 'need', 'ft', 'h', 's']);
    expect(table.rows[0]).toMatchObject({ label: 'L:dry', need: 19.479, ft: 22.6, h: 22.826, s: 21.922 });
    expect(table.rows[0].marks).toMatchObject({ ft: { mark: 'excess' } });
    expect(table.rows[3]).toMatchObject({ need: '', marks: { ft: { mark: null } } });
  });

  it('charts the shares of the nutrients that have a numeric need, 100 % marked', () => {
    const o = shareOption(judgementLines(answer), words) as {
      xAxis: { data: string[] };
      series: Array<{ name: string; data: unknown[]; markLine?: { data: Array<{ yAxis: number }> } }>;
    };
    expect(o.xAxis.data).toEqual(['L:dry', 'L:ca']);
    expect(o.series.map((s) => [s.name, s.data])).toEqual([
      ['ft', [116, 93.1]],
      ['h', [117.2, 94]],
      ['s', [112.5, 90.3]],
    ]);
    expect(o.series[0].markLine?.data).toEqual([{ yAxis: 100, name: 'need' }]);
  });
});

describe('the per-bar report', () => {
  const report = [
    { barid: '1', barname: '泌乳一圈', ccount: 118, 'ca-nur': 171.893, 'ca-FT': 158, 'ca-H': 159.58, 'ca-S': 153.26, 'uprice-nur': '', 'uprice-FT': 68.4, 'uprice-H': 69.084, 'uprice-S': 66.348 },
    {},
    { barid: '2', barname: '泌乳二圈', ccount: 100, 'dry-nur': 17.458, 'dry-FT': 15.067, 'dry-H': 15.293, 'dry-S': 14.615 },
  ];

  it('groups need and supplies under each bar, one row per nutrient in the judgement order', () => {
    const bars = barsOf(report);
    expect(bars.map((b) => b.barid)).toEqual(['1', '2']);
    const table = barTable(bars, words);
    expect(table.columns.map((c) => c.label)).toEqual(['nutrient', '泌乳一圈 (118)', '泌乳二圈 (100)']);
    expect(leavesOf(table.columns).map((l) => l.prop)).toEqual(['label', 'b0need', 'b0ft', 'b0h', 'b0s', 'b1need', 'b1ft', 'b1h', 'b1s']);
    expect(table.rows.map((r) => r.key)).toEqual(['dry', 'ca', 'uprice']);
    expect(table.rows[0]).toMatchObject({ b0need: null, b1need: 17.458, b1ft: 15.067, marks: { b1ft: { share: 86.3, mark: 'short' } } });
    expect(table.rows[1]).toMatchObject({ b0ft: 158, marks: { b0s: { share: 89.2, mark: 'short' } } });
    expect(table.rows[2].marks).toMatchObject({ b0ft: { share: null, mark: null } });
    expect(barsOf(null)).toEqual([]);
  });
});
