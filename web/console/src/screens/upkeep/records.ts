// The daily records of one day: the plans (trips) with their loading lines
// (POST /authdata/GetRJSBData) and their delivery lines (POST
// /authdata/GetArrList), both master rows with the lines in "arrList".

export interface RecordLine {
  /** The feed of a loading line, the pen of a delivery line. */
  name: string;
  planned: string;
  actual: string;
}

export interface DailyPlan {
  id: string;
  name: string;
  tmr: string;
  completed: boolean;
  loads: RecordLine[];
  drops: RecordLine[];
}

type Row = Record<string, unknown>;

function rowsOf(v: unknown): Row[] {
  return Array.isArray(v) ? v.filter((r): r is Row => typeof r === 'object' && r !== null && !Array.isArray(r)) : [];
}

function text(v: unknown): string {
  return v === null || v === undefined ? '' : String(v);
}

function linesOf(rows: Row[], name: string, actual: string): RecordLine[] {
  return rows.map((r) => ({ name: text(r[name]), planned: text(r.lweight), actual: text(r[actual]) }));
}

/**
 * Joins the two reads by plan id, in the order of the first. A plan the
 * second read does not hold, or whose arrList is null (no line), has no
 * lines of that kind.
 */
export function dailyPlansOf(withLoads: unknown[], withDrops: unknown[]): DailyPlan[] {
  const drops = new Map(rowsOf(withDrops).map((r) => [text(r.id), rowsOf(r.arrList)]));
  return rowsOf(withLoads).map((r) => ({
    id: text(r.id),
    name: text(r.projname),
    tmr: text(r.tmrtname),
    completed: text(r.iscompleted) === '1',
    loads: linesOf(rowsOf(r.arrList), 'fname', 'actualweight'),
    drops: linesOf(drops.get(text(r.id)) ?? [], 'barname', 'deliveredweight'),
  }));
}

/** The named values of one daily record, as the four fixed statements read them. */
export interface RecordForm {
  planId: string;
  feed: string;
  loaded: string;
  pen: string;
  delivered: string;
}

/**
 * The fields still missing, or the parammaps of POST /authdata/PostRJSBData.
 * A number field's v-model may hold a number (or '' when emptied).
 */
export function recordParams(f: RecordForm): { missing: (keyof RecordForm)[] } | { parammaps: Record<string, string> } {
  const value = (k: keyof RecordForm) => String(f[k] ?? '').trim();
  const missing = (Object.keys(f) as (keyof RecordForm)[]).filter((k) => value(k) === '');
  if (missing.length > 0) return { missing };
  return {
    parammaps: {
      id: value('planId'),
      fname: value('feed'),
      actualweight: value('loaded'),
      barname: value('pen'),
      deliveredweight: value('delivered'),
    },
  };
}
