// The report statements the screen offers (console.json `reports`) and the
// inputs each one asks for, read from its parameter list.
import { paramNames } from '../data/statements';

export interface ReportEntry {
  name: string;
  /** Names of the four value columns of a column-list report, when console.json gives them. */
  series: string[];
}

/** console.json lists names, or objects {name, series}; anything else is left out. */
export function reportEntries(raw: unknown): ReportEntry[] {
  if (!Array.isArray(raw)) return [];
  const out: ReportEntry[] = [];
  for (const e of raw) {
    const o = typeof e === 'string' ? { name: e } : typeof e === 'object' && e !== null ? (e as Record<string, unknown>) : {};
    const name = typeof o.name === 'string' ? o.name.trim() : '';
    if (name === '' || out.some((x) => x.name === name)) continue;
    const series = Array.isArray(o.series) ? o.series.map((s) => String(s)) : [];
    out.push({ name, series });
  }
  return out;
}

export interface ParamField {
  name: string;
  kind: 'date' | 'text';
}

/** One input per parameter the user gives (the service binds the caller); dates where the name says so. */
export function paramFields(params: string): ParamField[] {
  return paramNames(params, false).map((name) => ({ name, kind: /date|time|day/i.test(name) ? 'date' : 'text' }));
}

export function isoDay(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/** A range's first day starts `spanDays` before `today`; other dates are today; texts start empty. */
export function defaultValue(field: ParamField, today: Date, spanDays = 30): string {
  if (field.kind !== 'date') return '';
  if (/start|begin|from/i.test(field.name)) {
    const d = new Date(today);
    d.setDate(d.getDate() - spanDays);
    return isoDay(d);
  }
  return isoDay(today);
}
