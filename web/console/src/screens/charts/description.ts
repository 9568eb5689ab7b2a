// The chart description the builder edits and the service charts
// (POST /authdata/exesql), and the saved charts that carry one. The form
// keeps a draft; `describe` turns it into the description, `draftOf` reads
// a stored description back for editing. Pure, so tested without a browser.

export type ChartType = 'bar' | 'line' | 'pie' | 'table';
export const CHART_TYPES: ChartType[] = ['bar', 'line', 'pie', 'table'];

/** Measure kinds the service accepts; "none" groups by the column instead of aggregating it. */
export const AGGREGATES = ['sum', 'avg', 'count', 'max', 'min', 'custbiaozhun', 'custbianyi', 'none'] as const;

/** Filter operators, spelled as the service recognises them (any other is skipped there). */
export const OPERATORS = ['=', '!=', '<', '<=', '>', '>=', 'like', 'IN', 'BETWEEN'] as const;
export type Operator = (typeof OPERATORS)[number];

export interface Measure {
  Column: string;
  calculFunc: string;
}

export interface Filter {
  filteCol: string;
  filterOperator: string;
  value: { value1?: string; value2?: string; arrValue?: string[] };
}

export interface ChartDescription {
  dataSrc: string;
  selectedDimension: { Column: string }[];
  selectedCalcul: Measure[];
  selectedCalcul2?: Measure[];
  filters: Filter[];
  orderByStrs: string[];
  limit: number;
  /** How the rows are drawn: a display setting the service ignores. */
  chartType: ChartType;
}

export interface DraftMeasure {
  column: string;
  func: string;
}

export interface DraftFilter {
  column: string;
  operator: string;
  /** The operand; for IN the operands separated by commas. */
  value1: string;
  /** The upper bound of BETWEEN. */
  value2: string;
}

export interface DraftSort {
  column: string;
  direction: 'ASC' | 'DESC';
}

export interface Draft {
  name: string;
  chartType: ChartType;
  source: string;
  dimensions: string[];
  measures: DraftMeasure[];
  filters: DraftFilter[];
  sort: DraftSort[];
  /** As typed: text or a number. */
  limit: string | number;
}

export const DEFAULT_LIMIT = 100;

export function emptyDraft(): Draft {
  return { name: '', chartType: 'bar', source: '', dimensions: [''], measures: [{ column: '', func: 'sum' }], filters: [], sort: [], limit: DEFAULT_LIMIT };
}

/** The operands of IN as typed: split at commas (either width), blanks trimmed, empties dropped. */
export function listOperands(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

function limitOf(v: string | number): number {
  const n = typeof v === 'number' ? v : Number(String(v).trim());
  return String(v).trim() !== '' && Number.isFinite(n) ? Math.trunc(n) : DEFAULT_LIMIT;
}

/** The description of a draft. Rows without a column are left out; values are sent as typed. */
export function describe(d: Draft): ChartDescription {
  const filters: Filter[] = [];
  for (const f of d.filters) {
    const column = f.column.trim();
    if (column === '') continue;
    const value: Filter['value'] =
      f.operator === 'IN'
        ? { arrValue: listOperands(f.value1) }
        : f.operator === 'BETWEEN'
          ? { value1: f.value1, value2: f.value2 }
          : { value1: f.value1 };
    filters.push({ filteCol: column, filterOperator: f.operator, value });
  }
  return {
    dataSrc: d.source.trim(),
    selectedDimension: d.dimensions.map((c) => c.trim()).filter((c) => c !== '').map((Column) => ({ Column })),
    selectedCalcul: d.measures
      .filter((m) => m.column.trim() !== '')
      .map((m) => ({ Column: m.column.trim(), calculFunc: m.func })),
    filters,
    orderByStrs: d.sort.filter((s) => s.column.trim() !== '').map((s) => `${s.column.trim()} ${s.direction}`),
    limit: limitOf(d.limit),
    chartType: d.chartType,
  };
}

/** Whether a description has enough to ask the service: a source and a column to show. */
export function canPreview(c: ChartDescription): boolean {
  return c.dataSrc !== '' && c.selectedDimension.length + measuresOf(c).length > 0;
}

/** The measures of both lists, in the order the service selects them. */
export function measuresOf(c: Pick<ChartDescription, 'selectedCalcul' | 'selectedCalcul2'>): Measure[] {
  return [...c.selectedCalcul, ...(c.selectedCalcul2 ?? [])];
}

/**
 * Columns measured more than once: the service names every output after its
 * column, so a row holds only one of them.
 */
export function repeatedColumns(c: ChartDescription): string[] {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const col of [...c.selectedDimension.map((d) => d.Column), ...measuresOf(c).map((m) => m.Column)]) {
    if (seen.has(col)) twice.add(col);
    seen.add(col);
  }
  return [...twice];
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.filter(isObject) : [];
}

function chartTypeOf(v: unknown): ChartType {
  return CHART_TYPES.includes(v as ChartType) ? (v as ChartType) : 'bar';
}

/** A stored description (an object or its JSON text) read leniently; unknown parts become defaults. */
export function descriptionOf(stored: unknown): ChartDescription {
  let c: unknown = stored;
  if (typeof stored === 'string') {
    try {
      c = JSON.parse(stored);
    } catch {
      c = {};
    }
  }
  const o = isObject(c) ? c : {};
  const measures = (v: unknown) => list(v).map((m) => ({ Column: text(m.Column), calculFunc: text(m.calculFunc) || 'none' }));
  const out: ChartDescription = {
    dataSrc: text(o.dataSrc),
    selectedDimension: list(o.selectedDimension).map((m) => ({ Column: text(m.Column) })),
    selectedCalcul: measures(o.selectedCalcul),
    filters: list(o.filters).map((f) => {
      const v = isObject(f.value) ? f.value : {};
      const value: Filter['value'] = {};
      if ('value1' in v) value.value1 = text(v.value1);
      if ('value2' in v) value.value2 = text(v.value2);
      if (Array.isArray(v.arrValue)) value.arrValue = v.arrValue.map(text);
      return { filteCol: text(f.filteCol), filterOperator: text(f.filterOperator), value };
    }),
    orderByStrs: Array.isArray(o.orderByStrs) ? o.orderByStrs.map(text) : [],
    limit: typeof o.limit === 'number' && Number.isFinite(o.limit) ? o.limit : DEFAULT_LIMIT,
    chartType: chartTypeOf(o.chartType),
  };
  if (Array.isArray(o.selectedCalcul2)) out.selectedCalcul2 = measures(o.selectedCalcul2);
  return out;
}

/** The draft that describes `c` again, named `name`. */
export function draftOf(c: ChartDescription, name = ''): Draft {
  return {
    name,
    chartType: c.chartType,
    source: c.dataSrc,
    dimensions: c.selectedDimension.map((d) => d.Column),
    measures: measuresOf(c).map((m) => ({ column: m.Column, func: m.calculFunc })),
    filters: c.filters.map((f) => ({
      column: f.filteCol,
      operator: f.filterOperator,
      value1: f.filterOperator === 'IN' ? (f.value.arrValue ?? []).join(', ') : (f.value.value1 ?? ''),
      value2: f.value.value2 ?? '',
    })),
    sort: c.orderByStrs.map((s) => {
      const [column = '', direction = ''] = s.trim().split(/\s+/);
      return { column, direction: direction.toUpperCase() === 'DESC' ? 'DESC' : 'ASC' };
    }),
    limit: c.limit,
  };
}

/** A saved chart, as the chart list answers it. */
export interface ChartRecord {
  /** As text: ids are 64-bit. */
  id: string;
  name: string;
  description: ChartDescription;
  savedAt: string;
}

/** The rows of the chart list (a page object or an array). */
export function chartsOf(data: unknown): ChartRecord[] {
  const rows = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.list) ? data.list : [];
  return rows.filter(isObject).map((r) => ({
    id: text(r.id),
    name: text(r.cname) || text(r.id),
    description: descriptionOf(r.content),
    savedAt: text(r.opratetime),
  }));
}

/** The chart sources answer (rows of source, column, ordinal) as each source's columns in order. */
export function sourcesOf(data: unknown): Map<string, string[]> {
  const rows = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.list) ? data.list : [];
  const found = new Map<string, { column: string; ordinal: number }[]>();
  for (const r of rows.filter(isObject)) {
    const source = text(r.source);
    const column = text(r.column);
    if (source === '' || column === '') continue;
    const ordinal = Number(r.ordinal);
    if (!found.has(source)) found.set(source, []);
    found.get(source)!.push({ column, ordinal: Number.isFinite(ordinal) ? ordinal : Infinity });
  }
  return new Map(
    [...found.entries()]
      .sort(([a], [b]) => a.localeCompare(b))
      .map(([s, cols]) => [s, cols.sort((a, b) => a.ordinal - b.ordinal).map((c) => c.column)]),
  );
}
