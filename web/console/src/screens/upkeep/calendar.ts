// The upkeep month as a grid of machines by days, from the equipment rows
// that POST /authdata/GetUpkeepPlan decorates: one member per planned day,
// "m5": "item#planId#state#dateId#pushbackId". Pure, so every rule is
// tested without a browser.

export type MarkState = 'overdue' | 'open' | 'done';

export interface Mark {
  day: number;
  /** The upkeep item; it may itself hold "#". */
  item: string;
  planId: string;
  state: MarkState;
  dateId: string;
  pushbackId: string;
}

export interface MachineRow {
  id: string;
  name: string;
  code: string;
  /** One entry per day of the month, day 1 first. */
  cells: (Mark | null)[];
}

export interface CalendarDay {
  day: number;
  /** 0 = Sunday. */
  weekday: number;
  /** "2026-12-05" */
  date: string;
}

export interface Calendar {
  month: string;
  days: CalendarDay[];
  machines: MachineRow[];
  counts: Record<MarkState, number>;
}

const STATE_DIGITS: Record<string, MarkState> = { '2': 'overdue', '0': 'open', '1': 'done' };
const MONTH = /^(\d{4})-(0[1-9]|1[0-2])$/;

export function isMonth(text: string): boolean {
  return MONTH.test(text);
}

/** The local month of `date`, "2026-12". */
export function monthOf(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

/** The local day of `date`, "2026-12-05". */
export function dayOf(date: Date): string {
  return `${monthOf(date)}-${String(date.getDate()).padStart(2, '0')}`;
}

/** `month` moved by `delta` months ("2026-01", -1 gives "2025-12"). */
export function shiftMonth(month: string, delta: number): string {
  const m = MONTH.exec(month);
  if (!m) return month;
  const index = Number(m[1]) * 12 + Number(m[2]) - 1 + delta;
  return `${Math.floor(index / 12)}-${String((index % 12) + 1).padStart(2, '0')}`;
}

export function daysIn(month: string): number {
  const m = MONTH.exec(month);
  if (!m) return 0;
  return new Date(Date.UTC(Number(m[1]), Number(m[2]), 0)).getUTCDate();
}

/** Reads one day member's text; null when it is not of the service's form. */
export function parseMark(day: number, text: string): Mark | null {
  const parts = text.split('#');
  if (parts.length < 5) return null;
  const [planId, digit, dateId, pushbackId] = parts.slice(-4);
  const state = STATE_DIGITS[digit];
  if (!state) return null;
  return { day, item: parts.slice(0, -4).join('#'), planId, state, dateId, pushbackId };
}

function member(row: Record<string, unknown>, name: string): unknown {
  if (name in row) return row[name];
  const key = Object.keys(row).find((k) => k.toLowerCase() === name);
  return key === undefined ? undefined : row[key];
}

function text(v: unknown): string {
  return v === null || v === undefined ? '' : String(v);
}

/**
 * The grid of `month` for the equipment rows (any statement's: the name is
 * read from eqName, the code from eqCode, letter case aside). Day members
 * outside the month and texts of another form are left out.
 */
export function buildCalendar(month: string, rows: unknown[]): Calendar {
  const count = daysIn(month);
  const days: CalendarDay[] = [];
  const [y, m] = month.split('-').map(Number);
  for (let d = 1; d <= count; d++) {
    days.push({ day: d, weekday: new Date(Date.UTC(y, m - 1, d)).getUTCDay(), date: `${month}-${String(d).padStart(2, '0')}` });
  }
  const counts: Record<MarkState, number> = { overdue: 0, open: 0, done: 0 };
  const machines: MachineRow[] = [];
  for (const raw of rows) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) continue;
    const row = raw as Record<string, unknown>;
    const cells: (Mark | null)[] = new Array(count).fill(null);
    for (const [key, value] of Object.entries(row)) {
      const m = /^m([1-9]\d?)$/.exec(key);
      if (!m || typeof value !== 'string') continue;
      const day = Number(m[1]);
      if (day > count) continue;
      const mark = parseMark(day, value);
      if (!mark) continue;
      cells[day - 1] = mark;
      counts[mark.state]++;
    }
    const id = text(member(row, 'id'));
    machines.push({ id, name: text(member(row, 'eqname')) || id, code: text(member(row, 'eqcode')), cells });
  }
  return { month, days, machines, counts };
}
