// The nutrition judgement read for the screen: what the cows need against
// what the ration supplied, each supply marked short or in excess of the
// need, the per-bar report in the same terms, and the chart of the shares.
import type { Column, TableModel } from '../../components/groupedHeaders';

/** The nutrients in the judgement's fixed order (its answer is a list by position). */
export const NUTRIENT_KEYS = [
  'dry', 'nm', 'nuint', 'cp', 'ca', 'p', 'nmd', 'cpd', 'fat', 'starch', 'ndf',
  'cndf', 'adf', 'cad', 'pd', 'trans35f', 'trans4f', 'jcrate', 'uprice', 'upriced', 'kprice',
] as const;
export type NutrientKey = (typeof NUTRIENT_KEYS)[number];

/** The supplies: by the formula, times the delivered share, times the eaten share. */
export const SUPPLIES = ['ft', 'h', 's'] as const;
export type Supply = (typeof SUPPLIES)[number];

/** Within 95 % to 105 % of the need a supply meets it. */
export const SHORT_BELOW = 0.95;
export const EXCESS_ABOVE = 1.05;

export type Mark = 'short' | 'met' | 'excess';

export interface Judged {
  /** Supply as a percentage of the need, one decimal; null where there is no numeric need. */
  share: number | null;
  mark: Mark | null;
}

function num(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return null;
}

export function judge(need: unknown, supply: unknown): Judged {
  const n = num(need);
  const s = num(supply);
  if (n === null || s === null || n <= 0) return { share: null, mark: null };
  const ratio = s / n;
  return {
    share: Math.round(ratio * 1000) / 10,
    mark: ratio < SHORT_BELOW ? 'short' : ratio > EXCESS_ABOVE ? 'excess' : 'met',
  };
}

export interface NutrientLine {
  key: NutrientKey;
  need: unknown;
  supplies: Record<Supply, unknown>;
  judged: Record<Supply, Judged>;
}

function line(key: NutrientKey, need: unknown, supplies: Record<Supply, unknown>): NutrientLine {
  return {
    key,
    need: need ?? null,
    supplies,
    judged: { ft: judge(need, supplies.ft), h: judge(need, supplies.h), s: judge(need, supplies.s) },
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The judgement's answer: an entry per position, null where nothing was supplied. */
export function judgementLines(data: unknown): NutrientLine[] {
  if (!Array.isArray(data)) return [];
  const out: NutrientLine[] = [];
  NUTRIENT_KEYS.forEach((key, i) => {
    const e = data[i];
    if (isObj(e)) out.push(line(key, e.cowneed, { ft: e.ftpro ?? null, h: e.hprov ?? null, s: e.sprov ?? null }));
  });
  return out;
}

export interface Bar {
  barid: string;
  barname: string;
  ccount: unknown;
  lines: NutrientLine[];
}

/** The per-bar report: bars without figures (an empty object) are left out. */
export function barsOf(data: unknown): Bar[] {
  if (!Array.isArray(data)) return [];
  return data.filter((b): b is Obj => isObj(b) && b.barid !== undefined).map((b) => ({
    barid: String(b.barid),
    barname: b.barname === undefined || b.barname === null ? String(b.barid) : String(b.barname),
    ccount: b.ccount ?? null,
    lines: NUTRIENT_KEYS.filter((k) => `${k}-FT` in b || `${k}-nur` in b).map((k) =>
      line(k, b[`${k}-nur`], { ft: b[`${k}-FT`] ?? null, h: b[`${k}-H`] ?? null, s: b[`${k}-S`] ?? null }),
    ),
  }));
}

export interface NutritionWords {
  nutrient: string;
  need: string;
  supply: string;
  ft: string;
  h: string;
  s: string;
  label: (key: NutrientKey) => string;
  bar: (bar: Bar) => string;
}

/** Marks of a table row by prop, beside the values the cells show. */
export type MarkedRow = Record<string, unknown> & { marks: Record<string, Judged> };

function supplyColumns(prefix: string, words: NutritionWords): Column[] {
  return SUPPLIES.map((k) => ({ label: words[k], prop: `${prefix}${k}` }));
}

export function judgementTable(lines: NutrientLine[], words: NutritionWords): TableModel {
  return {
    columns: [
      { label: words.nutrient, prop: 'label' },
      { label: words.need, prop: 'need' },
      { label: words.supply, children: supplyColumns('', words) },
    ],
    rows: lines.map((l): MarkedRow => ({
      key: l.key,
      label: words.label(l.key),
      need: l.need,
      ...l.supplies,
      marks: { ...l.judged },
    })),
  };
}

/** One row per nutrient, a column group per bar: its need and the three supplies. */
export function barTable(bars: Bar[], words: NutritionWords): TableModel {
  const keys = NUTRIENT_KEYS.filter((k) => bars.some((b) => b.lines.some((l) => l.key === k)));
  return {
    columns: [
      { label: words.nutrient, prop: 'label' },
      ...bars.map((b, i) => ({ label: words.bar(b), children: [{ label: words.need, prop: `b${i}need` }, ...supplyColumns(`b${i}`, words)] })),
    ],
    rows: keys.map((key) => {
      const row: MarkedRow = { key, label: words.label(key), marks: {} };
      bars.forEach((b, i) => {
        const l = b.lines.find((x) => x.key === key);
        row[`b${i}need`] = l ? l.need : null;
        for (const k of SUPPLIES) {
          row[`b${i}${k}`] = l ? l.supplies[k] : null;
          if (l) row.marks[`b${i}${k}`] = l.judged[k];
        }
      });
      return row;
    }),
  };
}

/** Bars of each supply as a share of the need, for the nutrients with a numeric need; 100 % marked. */
export function shareOption(lines: NutrientLine[], words: NutritionWords): Record<string, unknown> {
  const shown = lines.filter((l) => SUPPLIES.some((k) => l.judged[k].share !== null));
  return {
    tooltip: { trigger: 'axis', valueFormatter: (v: unknown) => (v === null || v === undefined ? '' : `${v} %`) },
    legend: { top: 0 },
    grid: { left: 48, right: 64, top: 40, bottom: 8, containLabel: true },
    xAxis: { type: 'category', data: shown.map((l) => words.label(l.key)), axisLabel: { interval: 0, rotate: 40 } },
    yAxis: { type: 'value', name: '%' },
    series: SUPPLIES.map((k, i) => ({
      type: 'bar',
      name: words[k],
      data: shown.map((l) => l.judged[k].share),
      ...(i === 0
        ? {
            markLine: {
              symbol: 'none',
              data: [{ yAxis: 100, name: words.need }],
              label: { formatter: words.need },
              lineStyle: { color: '#a4161a', type: 'dashed' },
            },
          }
        : {}),
    })),
  };
}
