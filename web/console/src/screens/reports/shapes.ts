// What a report answered, told by the form of its `list`: series on a date
// axis, column lists, the curves of a mixing run, or a table (feeds with a
// grouped head, the feeding plan, nutrients per formula). The screen draws
// each kind its own way; nothing here depends on a report's name.
import { columnsOf, isColumn, type Column } from '../../components/groupedHeaders';

export type Value = number | null;
export type Point = [string, Value];

export interface SeriesShape {
  kind: 'series';
  dates: string[];
  series: Array<{ name: string; values: Value[] }>;
}

export interface ColumnsShape {
  kind: 'columns';
  categories: string[];
  /** The categories are days, so the values are drawn as lines over them. */
  dated: boolean;
  /** The four value columns, each aligned with `categories`. */
  columns: Value[][];
}

export interface CurveShape {
  kind: 'curve';
  planned: Point[];
  /** Weights measured during the run, or the recorded weighing when the report merged it in. */
  actual: Point[];
  recorded: boolean;
  starts: Point[];
  ends: Array<Point | [string, Value, string]>;
}

export interface TableShape {
  kind: 'table';
  variant: 'feeds' | 'plan' | 'nutrients';
  columns: Column[];
  rows: Array<Record<string, unknown>>;
}

export type ReportShape = { kind: 'empty' } | { kind: 'unknown' } | SeriesShape | ColumnsShape | CurveShape | TableShape;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const arr = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null);

/** A figure as the chart takes it: numbers and number texts; "" and anything else is a gap. */
export function valueOf(v: unknown): Value {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));
const DAY = /^\d{4}-\d{2}-\d{2}/;

function pairsOf(v: unknown): Point[] | null {
  const a = arr(v);
  if (!a || !a.every((p) => Array.isArray(p) && p.length >= 2)) return null;
  return (a as unknown[][]).map((p) => [text(p[0]), valueOf(p[1])]);
}

function zip(times: unknown[], values: unknown[] | null): Point[] {
  return times.map((t, i) => [text(t), valueOf(values?.[i])]);
}

function curveOf(list: Obj): CurveShape | null {
  const starts = pairsOf(list.data4);
  const ends = arr(list.data5);
  const times = arr(list.data1);
  if (!starts || !ends || !times || !ends.every((p) => Array.isArray(p) && p.length >= 2)) return null;
  const endPoints = (ends as unknown[][]).map((p): [string, Value, string] | Point =>
    p.length >= 4 ? [text(p[0]), valueOf(p[1]), text(p[3])] : [text(p[0]), valueOf(p[1])],
  );
  // The merged form repeats a step's end once per point of the run.
  const seen = new Set<string>();
  const uniqueEnds = endPoints.filter((p) => {
    const key = JSON.stringify(p);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const plannedPairs = pairsOf(list.data2);
  const recordedPairs = pairsOf(list.data3);
  if (plannedPairs && recordedPairs) {
    return { kind: 'curve', planned: plannedPairs, actual: recordedPairs, recorded: true, starts, ends: uniqueEnds };
  }
  return { kind: 'curve', planned: zip(times, arr(list.data2)), actual: zip(times, arr(list.data3)), recorded: false, starts, ends: uniqueEnds };
}

function seriesOf(list: Obj): SeriesShape | null {
  const names = arr(list.data1);
  const dates = arr(list.data2);
  const lines = arr(list.data3);
  if (!names || !dates || !lines || !lines.every((l) => isObj(l) && Array.isArray(l.data))) return null;
  return {
    kind: 'series',
    dates: dates.map(text),
    series: (lines as Obj[]).map((l, i) => ({ name: text(names[i] ?? `#${i + 1}`), values: (l.data as unknown[]).map(valueOf) })),
  };
}

function columnListsOf(list: Obj): ColumnsShape | null {
  const lists = ['data1', 'data2', 'data3', 'data4', 'data5'].map((k) => arr(list[k]));
  if (lists.some((l) => !l)) return null;
  const [cats, ...rest] = lists as unknown[][];
  if (rest.some((l) => l.length !== cats.length) || lists.some((l) => l!.some((v) => typeof v === 'object' && v !== null))) return null;
  const categories = cats.map(text);
  return {
    kind: 'columns',
    categories,
    dated: categories.length > 0 && categories.every((c) => DAY.test(c)),
    columns: rest.map((l) => l.map(valueOf)),
  };
}

/** Header texts the shapes need (the screen passes them in the user's language). */
export interface ShapeWords {
  figure: string;
  ft: string;
  tmr: string;
  cyl: string;
}

const WORDS: ShapeWords = { figure: 'figure', ft: 'ft', tmr: 'tmr', cyl: 'cyl' };

/** Nutrients per formula: one row per figure, a column group per formula (the report's rows name them). */
function nutrientsOf(figures: Obj[], reportRows: unknown[], words: ShapeWords): TableShape {
  const blocks = reportRows.length > 0 && figures.length % reportRows.length === 0 ? reportRows.length : 1;
  const per = figures.length / blocks;
  const columns: Column[] = [{ label: words.figure, prop: 'index' }];
  const rows: Array<Record<string, unknown>> = [];
  for (let b = 0; b < blocks; b += 1) {
    const first = figures[b * per];
    const source = isObj(reportRows[b]) ? (reportRows[b] as Obj) : {};
    const name = text(first.tname ?? source.tname ?? first.ftid ?? source.ftid) || `#${b + 1}`;
    columns.push({
      label: name,
      children: (['ft', 'tmr', 'cyl'] as const).map((k) => ({ label: words[k], prop: `${k}${b}` })),
    });
    for (let i = 0; i < per; i += 1) {
      const f = figures[b * per + i];
      if (b === 0) rows.push({ index: text(f.index).trim() });
      const row = rows[i];
      if (!row) continue;
      row[`ft${b}`] = f.ft ?? null;
      row[`tmr${b}`] = f.tmr ?? null;
      row[`cyl${b}`] = f.cyl ?? null;
    }
  }
  return { kind: 'table', variant: 'nutrients', columns, rows };
}

export function shapeOf(answer: unknown, words: ShapeWords = WORDS): ReportShape {
  if (answer === null || answer === undefined) return { kind: 'empty' };
  if (!isObj(answer) || !isObj(answer.list)) return { kind: 'unknown' };
  const list = answer.list;
  const reportRows = arr(answer.data) ?? [];

  const figures = arr(list.data);
  if (figures && figures.every((f) => isObj(f) && 'index' in f && 'ft' in f)) {
    return figures.length === 0 ? { kind: 'empty' } : nutrientsOf(figures as Obj[], reportRows, words);
  }
  const d1 = arr(list.data1);
  const d2 = arr(list.data2);
  if (d1 && d2 && d2.length > 0 && d2.every(isColumn) && d1.every(isObj)) {
    return { kind: 'table', variant: 'feeds', columns: columnsOf(d2), rows: d1 as Obj[] };
  }
  if (d1 && d2 && d1.length > 0 && d1.every((h) => isColumn(h) || (isObj(h) && Object.keys(h).length === 0)) && d2.every(isObj)) {
    return { kind: 'table', variant: 'plan', columns: columnsOf(d1), rows: d2 as Obj[] };
  }
  return curveOf(list) ?? seriesOf(list) ?? columnListsOf(list) ?? { kind: 'unknown' };
}
