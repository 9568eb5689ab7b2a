// Rows of a page as a table: which columns, how a value reads, which
// columns hold numbers, and the order of the shown rows. Pure, so every
// rule is tested without a browser.

export type Row = Record<string, unknown>;
export type SortDirection = 'ascending' | 'descending';
export interface SortState {
  column: string;
  direction: SortDirection;
}

/** Column names in first-seen order; every row counts, since a NULL value leaves its column out of a row. */
export function columnsOf(rows: Row[]): string[] {
  const seen = new Set<string>();
  for (const row of rows) for (const key of Object.keys(row)) seen.add(key);
  return [...seen];
}

// The service writes date-times as RFC 3339 with its zone offset; the
// table shows the wall-clock time it wrote.
const DATE_TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}(?:\.\d+)?)(?:Z|[+-]\d{2}:?\d{2})$/;

export function formatValue(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') {
    const m = DATE_TIME.exec(v);
    return m ? `${m[1]} ${m[2]}` : v;
  }
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  return JSON.stringify(v);
}

// Decimal columns arrive as text ("2.6000"). Codes with a leading zero
// ("007") and exponent forms stay text.
const NUMBER_TEXT = /^-?(0|[1-9]\d*)(\.\d+)?$/;

export function isNumeric(v: unknown): boolean {
  if (typeof v === 'number') return Number.isFinite(v);
  return typeof v === 'string' && NUMBER_TEXT.test(v);
}

function isEmpty(v: unknown): boolean {
  return v === null || v === undefined || v === '';
}

/** Columns whose every present value is a number (and that have one). */
export function numericColumns(rows: Row[], columns: string[]): Set<string> {
  const out = new Set<string>();
  for (const c of columns) {
    const present = rows.map((r) => r[c]).filter((v) => !isEmpty(v));
    if (present.length > 0 && present.every(isNumeric)) out.add(c);
  }
  return out;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/**
 * The rows ordered by one column, stably (equal values keep their order),
 * empty values last in either direction. A numeric column compares as
 * numbers, any other as text.
 */
export function sortRows(rows: Row[], sort: SortState, numeric: boolean): Row[] {
  const sign = sort.direction === 'ascending' ? 1 : -1;
  const compare = numeric
    ? (a: unknown, b: unknown) => Number(a) - Number(b)
    : (a: unknown, b: unknown) => collator.compare(formatValue(a), formatValue(b));
  return [...rows].sort((ra, rb) => {
    const a = ra[sort.column];
    const b = rb[sort.column];
    if (isEmpty(a) || isEmpty(b)) return Number(isEmpty(a)) - Number(isEmpty(b));
    return sign * compare(a, b);
  });
}

/** A click on a column header: ascending first, then the other way. */
export function nextSort(current: SortState | null, column: string): SortState {
  if (current && current.column === column) {
    return { column, direction: current.direction === 'ascending' ? 'descending' : 'ascending' };
  }
  return { column, direction: 'ascending' };
}
