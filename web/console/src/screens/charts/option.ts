// How a chart's rows are drawn: the ECharts option of a bar, line or pie
// chart, and the columns of its table. Dimensions make the categories,
// every measure a series. Values arrive as text; a NULL leaves its member
// out of the row and is drawn as a gap.
import { formatValue, type Row } from '../../components/table';
import { measuresOf, type ChartDescription, type Measure } from './description';

export interface OptionTexts {
  /** A series' name. */
  measure: (m: Measure) => string;
  /** The category of a chart without dimensions (one row over everything). */
  all: string;
}

export const plainTexts: OptionTexts = { measure: (m) => m.Column, all: '' };

/** A category as read on an axis: dates without their midnight. */
export function categoryText(v: unknown): string {
  return formatValue(v).replace(/ 00:00:00$/, '');
}

export function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string' || v.trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

/** The measures drawn: one per output column (the service names each after its column). */
export function drawnMeasures(c: ChartDescription): Measure[] {
  const seen = new Set<string>();
  const out: Measure[] = [];
  for (const m of measuresOf(c)) {
    if (seen.has(m.Column)) continue;
    seen.add(m.Column);
    out.push(m);
  }
  return out;
}

/** Each row's category: its dimensions' values joined. */
export function categoriesOf(c: ChartDescription, rows: Row[], all: string): string[] {
  if (c.selectedDimension.length === 0) return rows.map(() => all);
  return rows.map((r) => c.selectedDimension.map((d) => categoryText(r[d.Column])).join(' / '));
}

const palette = ['#0b5cad', '#d9822b', '#2a9d55', '#c23b3b', '#7b5cb8', '#138a8a', '#8a6d1f', '#d0509a'];

/** The ECharts option of a bar, line or pie chart of `rows`. */
export function chartOption(c: ChartDescription, rows: Row[], texts: OptionTexts = plainTexts): Record<string, unknown> {
  const categories = categoriesOf(c, rows, texts.all);
  const measures = drawnMeasures(c);
  const legend = measures.length > 1 || c.chartType === 'pie';
  if (c.chartType === 'pie') {
    const n = Math.max(measures.length, 1);
    return {
      animation: false,
      color: palette,
      tooltip: { trigger: 'item' },
      legend: { type: 'scroll', top: 0 },
      series: measures.map((m, i) => ({
        type: 'pie',
        name: texts.measure(m),
        radius: n > 1 ? ['0%', `${Math.round(70 / n)}%`] : ['0%', '62%'],
        center: [`${((i + 0.5) / n) * 100}%`, '58%'],
        data: rows.map((r, j) => ({ name: categories[j], value: numberOf(r[m.Column]) })),
      })),
    };
  }
  const type = c.chartType === 'line' ? 'line' : 'bar';
  return {
    animation: false,
    color: palette,
    tooltip: { trigger: 'axis' },
    legend: legend ? { type: 'scroll', top: 0 } : { show: false },
    grid: { left: 8, right: 16, top: legend ? 36 : 16, bottom: 8, containLabel: true },
    xAxis: { type: 'category', data: categories, axisLabel: { hideOverlap: true } },
    yAxis: { type: 'value' },
    series: measures.map((m) => ({
      type,
      name: texts.measure(m),
      data: rows.map((r) => numberOf(r[m.Column])),
      ...(type === 'line' ? { connectNulls: false, showSymbol: rows.length <= 60 } : {}),
    })),
  };
}

export interface TableColumn {
  key: string;
  label: string;
}

/** The columns of the chart's numbers: dimensions, then one per drawn measure. */
export function tableColumns(c: ChartDescription, texts: OptionTexts = plainTexts): TableColumn[] {
  const out: TableColumn[] = c.selectedDimension.map((d) => ({ key: d.Column, label: d.Column }));
  const keys = new Set(out.map((o) => o.key));
  for (const m of drawnMeasures(c)) {
    if (keys.has(m.Column)) continue;
    keys.add(m.Column);
    out.push({ key: m.Column, label: texts.measure(m) });
  }
  return out;
}
