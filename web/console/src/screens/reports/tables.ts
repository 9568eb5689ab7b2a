// Every report shape as a table: the tables as answered, the charted ones
// as their figures (shown beside the chart and exported as they are).
import type { TableModel } from '../../components/groupedHeaders';
import { curveTimes, type CurveWords } from './options';
import type { ReportShape } from './shapes';

export interface TableWords extends CurveWords {
  date: string;
  group: string;
  time: string;
  columns: string[];
}

export function tableOf(shape: ReportShape, words: TableWords): TableModel | null {
  switch (shape.kind) {
    case 'table':
      return { columns: shape.columns, rows: shape.rows };
    case 'series':
      return {
        columns: [{ label: words.date, prop: 'date' }, ...shape.series.map((s, i) => ({ label: s.name, prop: `s${i}` }))],
        rows: shape.dates.map((date, d) => {
          const row: Record<string, unknown> = { date };
          shape.series.forEach((s, i) => (row[`s${i}`] = s.values[d] ?? null));
          return row;
        }),
      };
    case 'columns':
      return {
        columns: [
          { label: shape.dated ? words.date : words.group, prop: 'category' },
          ...shape.columns.map((_, i) => ({ label: words.columns[i] ?? `#${i + 1}`, prop: `c${i}` })),
        ],
        rows: shape.categories.map((category, r) => {
          const row: Record<string, unknown> = { category };
          shape.columns.forEach((values, i) => (row[`c${i}`] = values[r] ?? null));
          return row;
        }),
      };
    case 'curve': {
      const parts = [shape.planned, shape.actual, shape.starts, shape.ends];
      const props = ['planned', 'actual', 'start', 'end'];
      const rows = curveTimes(shape).map((time) => {
        const row: Record<string, unknown> = { time };
        parts.forEach((list, i) => {
          const p = list.find((x) => x[0] === time);
          row[props[i]] = p ? p[1] : null;
        });
        return row;
      });
      return {
        columns: [
          { label: words.time, prop: 'time' },
          { label: words.planned, prop: 'planned' },
          { label: shape.recorded ? words.recorded : words.actual, prop: 'actual' },
          { label: words.start, prop: 'start' },
          { label: words.end, prop: 'end' },
        ],
        rows,
      };
    }
    default:
      return null;
  }
}
