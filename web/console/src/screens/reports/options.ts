// ECharts options of the report shapes drawn as charts. Pure: the browser
// tests read what was drawn back from the chart's option.
import type { ColumnsShape, CurveShape, Point, SeriesShape } from './shapes';

type Option = Record<string, unknown>;

const base = (): Option => ({
  tooltip: { trigger: 'axis' },
  legend: { type: 'scroll', top: 0 },
  grid: { left: 56, right: 24, top: 40, bottom: 64, containLabel: true },
  dataZoom: [{ type: 'inside' }, { type: 'slider', height: 18, bottom: 8 }],
});

/** One line per name over the days; a day without a value is a gap, not a zero. */
export function seriesOption(shape: SeriesShape): Option {
  return {
    ...base(),
    xAxis: { type: 'category', data: shape.dates, boundaryGap: false },
    yAxis: { type: 'value', scale: true },
    series: shape.series.map((s) => ({ type: 'line', name: s.name, data: s.values, showSymbol: true, connectNulls: false })),
  };
}

/**
 * Columns far smaller than the largest (a count beside weights) get an axis
 * of their own on the right, so they do not lie flat along zero.
 */
export function smallColumns(columns: Array<Array<number | null>>): boolean[] {
  const peaks = columns.map((c) => Math.max(0, ...c.map((v) => Math.abs(v ?? 0))));
  const top = Math.max(0, ...peaks);
  return peaks.map((p) => top > 0 && p < top / 10);
}

/** The four value columns: lines over days, bars over other groups (farms). */
export function columnsOption(shape: ColumnsShape, names: string[]): Option {
  const small = smallColumns(shape.columns);
  const twoAxes = small.some(Boolean);
  const axis = { type: 'value', scale: shape.dated };
  return {
    ...base(),
    xAxis: { type: 'category', data: shape.categories, boundaryGap: !shape.dated },
    yAxis: twoAxes ? [axis, { ...axis, splitLine: { show: false } }] : axis,
    series: shape.columns.map((values, i) => ({
      type: shape.dated ? 'line' : 'bar',
      name: names[i] ?? `#${i + 1}`,
      data: values,
      ...(twoAxes ? { yAxisIndex: small[i] ? 1 : 0 } : {}),
    })),
  };
}

/** Every time the curve's parts name, in order: the shared axis. */
export function curveTimes(shape: CurveShape): string[] {
  const all = new Set<string>();
  for (const list of [shape.planned, shape.actual, shape.starts, shape.ends]) for (const p of list) all.add(p[0]);
  return [...all].sort();
}

export interface CurveWords {
  planned: string;
  actual: string;
  recorded: string;
  start: string;
  end: string;
}

const pair = (p: Point | [string, unknown, string]) => [p[0], p[1]];

/** The target as steps, the weighed curve as a line, each step's start and end as marks. */
export function curveOption(shape: CurveShape, words: CurveWords): Option {
  return {
    ...base(),
    xAxis: { type: 'category', data: curveTimes(shape), boundaryGap: false },
    yAxis: { type: 'value' },
    series: [
      { type: 'line', name: words.planned, step: 'end', data: shape.planned.map(pair), showSymbol: false },
      { type: 'line', name: shape.recorded ? words.recorded : words.actual, data: shape.actual.map(pair) },
      { type: 'scatter', name: words.start, symbol: 'triangle', symbolSize: 12, data: shape.starts.map(pair) },
      {
        type: 'scatter',
        name: words.end,
        symbol: 'diamond',
        symbolSize: 12,
        data: shape.ends.map((p) => (p.length > 2 ? { value: pair(p), name: p[2] } : pair(p))),
      },
    ],
  };
}
