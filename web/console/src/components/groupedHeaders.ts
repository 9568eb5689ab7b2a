// Column headers that may nest ({label, prop} or {label, children}), laid
// out as the rows of a table head: each cell with its place and spans, the
// same for the page and for a workbook.

export interface Column {
  label: string;
  prop?: string;
  children?: Column[];
}

export interface HeaderCell {
  label: string;
  row: number;
  col: number;
  rowspan: number;
  colspan: number;
  /** Set on the cells that head one column of values. */
  prop?: string;
}

export interface Leaf {
  label: string;
  prop: string;
}

/** A table to show or export: headers and rows keyed by the leaves' props. */
export interface TableModel {
  columns: Column[];
  rows: Array<Record<string, unknown>>;
}

const MAX_DEPTH = 6;

/** Reads headers as the service writes them; nodes that show nothing (the `{}` a report may end with) are left out. */
export function columnsOf(raw: unknown, depth = 0): Column[] {
  if (!Array.isArray(raw) || depth > MAX_DEPTH) return [];
  const out: Column[] = [];
  for (const n of raw) {
    if (typeof n !== 'object' || n === null) continue;
    const o = n as Record<string, unknown>;
    const label = o.label === undefined || o.label === null ? '' : String(o.label);
    const children = columnsOf(o.children, depth + 1);
    if (children.length > 0) out.push({ label, children });
    else if (typeof o.prop === 'string' && o.prop !== '') out.push({ label, prop: o.prop });
  }
  return out;
}

export function isColumn(n: unknown): boolean {
  if (typeof n !== 'object' || n === null || Array.isArray(n)) return false;
  const o = n as Record<string, unknown>;
  return typeof o.label === 'string' && (typeof o.prop === 'string' || Array.isArray(o.children));
}

function depthOf(cols: Column[]): number {
  return cols.reduce((d, c) => Math.max(d, c.children ? 1 + depthOf(c.children) : 1), 0);
}

export function leavesOf(cols: Column[]): Leaf[] {
  const out: Leaf[] = [];
  const walk = (list: Column[]) => {
    for (const c of list) {
      if (c.children) walk(c.children);
      else if (c.prop !== undefined) out.push({ label: c.label, prop: c.prop });
    }
  };
  walk(cols);
  return out;
}

/** The head's rows, top first; a leaf above the lowest row reaches down to it. */
export function headerRows(cols: Column[]): HeaderCell[][] {
  const depth = depthOf(cols);
  const rows: HeaderCell[][] = Array.from({ length: depth }, () => []);
  let next = 0;
  const place = (list: Column[], level: number) => {
    for (const c of list) {
      if (c.children) {
        const start = next;
        place(c.children, level + 1);
        rows[level].push({ label: c.label, row: level, col: start, rowspan: 1, colspan: next - start });
      } else {
        rows[level].push({ label: c.label, row: level, col: next, rowspan: depth - level, colspan: 1, prop: c.prop });
        next += 1;
      }
    }
  };
  place(cols, 0);
  for (const r of rows) r.sort((a, b) => a.col - b.col);
  return rows;
}

const NUMBER_TEXT = /^-?(0|[1-9]\d{0,14})(\.\d+)?$/;

/** A number, or a text that is one (a code with a leading zero is not). */
export function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && NUMBER_TEXT.test(v.trim())) return Number(v.trim());
  return null;
}
