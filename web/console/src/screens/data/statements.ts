// The statements the caller may run, the form each one needs, and how the
// service's answers to writes and imports read. Pure.
import type { Row } from '../../components/table';

export interface Statement {
  name: string;
  description: string;
  /** The catalogue's parameter list, comma-separated. */
  params: string;
  /** The statement text is an INSERT, UPDATE, DELETE or REPLACE. */
  writes: boolean;
}

const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));

/** The rows of the catalogue's list of the caller's statements. */
export function statementsOf(rows: Row[]): Statement[] {
  return rows
    .map((r) => ({
      name: text(r.sqlname),
      description: text(r.description),
      params: text(r.params),
      writes: r.writes === true || Number(r.writes) === 1,
    }))
    .filter((s) => s.name !== '');
}

export function filterStatements(list: Statement[], filter: string): Statement[] {
  const f = filter.trim().toLowerCase();
  if (!f) return list;
  return list.filter((s) => s.name.toLowerCase().includes(f) || s.description.toLowerCase().includes(f));
}

/**
 * The inputs a parameter list asks for, once each, in list order. The
 * service binds jwt_username itself (any letter case, blanks around it),
 * and for writes also snowid; it trims only the space character and
 * compares the other names exactly.
 */
export function paramNames(params: string, writes: boolean): string[] {
  const bound = writes ? ['jwt_username', 'snowid'] : ['jwt_username'];
  const out: string[] = [];
  for (const entry of params.split(',')) {
    const name = entry.replace(/^ +| +$/g, '');
    if (name === '' || bound.includes(name.toLowerCase()) || out.includes(name)) continue;
    out.push(name);
  }
  return out;
}

/** The answer to a write: rows changed and the new row's id, when there is one. */
export function writeSummaryOf(data: unknown): { rows: number; lastId: string } {
  const d = (typeof data === 'object' && data !== null ? data : {}) as Record<string, unknown>;
  const id = text(d.LastInsertId ?? d.LastInsertIdStr);
  return { rows: Number(d.RowsAffected ?? 0) || 0, lastId: id === '0' ? '' : id };
}

export interface ImportOutcome {
  stored: number;
  /** The rejected rows in sheet order: the cells the service read, and why. */
  rejected: { cells: Row; message: string }[];
}

/** The answer of an import: rows stored, and the rejected rows with their reasons. */
export function importOutcomeOf(data: unknown): ImportOutcome {
  const d = (typeof data === 'object' && data !== null ? data : {}) as Record<string, unknown>;
  const rows = Array.isArray(d.result) ? (d.result as unknown[]) : [];
  return {
    stored: Number(d.success ?? 0) || 0,
    rejected: rows
      .filter((r): r is Row => typeof r === 'object' && r !== null)
      .map(({ error_msg, ...cells }) => {
        // The service adds an empty `input` member to a row whose statements ran.
        if (cells.input === '') delete cells.input;
        return { cells, message: text(error_msg) };
      }),
  };
}

/** The cells of a rejected row as one line, for finding it in the sheet. */
export function cellsText(cells: Row): string {
  return Object.entries(cells)
    .map(([k, v]) => `${k}: ${text(v)}`)
    .join('; ');
}
