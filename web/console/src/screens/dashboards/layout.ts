// A dashboard's tiles on a grid of 24 columns, as its stored layout gives
// them (x, y, w, h per chart). Tiles float up: each sits as high as the
// tiles above it allow, the way the layouts were first arranged, so a tile
// the service adds at row 100 lands below the others. Moving or resizing a
// tile places it first and lets the others float around it. Pure, so every
// rule is tested without a browser.

export const COLUMNS = 24;
export const MIN_W = 3;
export const MIN_H = 3;
export const DEFAULT_W = 12;
export const DEFAULT_H = 9;

export interface Tile {
  /** The chart's id, as text. */
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  /** Members of the stored item this console does not use, kept when saving. */
  rest: Record<string, unknown>;
}

export interface Dashboard {
  id: string;
  name: string;
  /** The stored layout, read leniently. */
  layout: Tile[];
  /** The charts shown, as the listing gives them; null when it gives none. */
  chartIds: string[] | null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'bigint' ? String(v) : '';
}

function int(v: unknown, fallback: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.round(n) : fallback;
}

/** A tile kept on the grid: at least the minimum size, within the columns, at no negative row. */
export function clampTile(t: Tile): Tile {
  const w = Math.min(COLUMNS, Math.max(MIN_W, t.w));
  const h = Math.max(MIN_H, t.h);
  const x = Math.min(COLUMNS - w, Math.max(0, t.x));
  return { ...t, x, y: Math.max(0, t.y), w, h };
}

/** One stored layout item; null without an id. */
export function tileOf(item: unknown): Tile | null {
  if (!isObject(item)) return null;
  const id = text(item.id) || text(item.i);
  if (id === '') return null;
  const { i: _i, id: _id, x, y, w, h, moved: _moved, ...rest } = item;
  return clampTile({ id, x: int(x, 0), y: int(y, 0), w: int(w, DEFAULT_W), h: int(h, DEFAULT_H), rest });
}

/** The item saved for a tile: its other members kept, `i` and `id` both the chart's id. */
export function storedItem(t: Tile): Record<string, unknown> {
  return { ...t.rest, i: t.id, id: t.id, x: t.x, y: t.y, w: t.w, h: t.h, moved: false };
}

function layoutOf(content: unknown): Tile[] {
  let c = content;
  if (typeof c === 'string') {
    try {
      c = JSON.parse(c);
    } catch {
      return [];
    }
  }
  if (!isObject(c) || !Array.isArray(c.layout)) return [];
  return c.layout.map(tileOf).filter((t): t is Tile => t !== null);
}

/** The dashboards of a listing answer (its `dashboards` or `list`, or a plain array). */
export function dashboardsOf(data: unknown): Dashboard[] {
  const rows = Array.isArray(data)
    ? data
    : isObject(data)
      ? Array.isArray(data.dashboards)
        ? data.dashboards
        : Array.isArray(data.list)
          ? data.list
          : []
      : [];
  return rows.filter(isObject).map((r) => {
    const id = text(r.dashboard_id);
    const ids = r.chartids === null || r.chartids === undefined ? null : text(r.chartids);
    return {
      id,
      name: text(r.dname) || id,
      layout: layoutOf(r.content),
      chartIds: ids === null ? null : ids.split(',').map((s) => s.trim()).filter((s) => s !== ''),
    };
  });
}

export function overlaps(a: Tile, b: Tile): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * Every tile floated up as far as the tiles placed before it allow, in the
 * order of their rows (then columns); `first` is placed first among tiles
 * of its row. The tiles come back in the order given.
 */
export function compact(tiles: Tile[], first?: string): Tile[] {
  const order = tiles
    .map((t, index) => ({ t, index }))
    .sort((a, b) => a.t.y - b.t.y || Number(b.t.id === first) - Number(a.t.id === first) || a.t.x - b.t.x || a.index - b.index);
  const placed: Tile[] = [];
  const out: Tile[] = new Array(tiles.length);
  for (const { t, index } of order) {
    const p = { ...t };
    const hits = (y: number) => placed.some((q) => overlaps({ ...p, y }, q));
    while (p.y > 0 && !hits(p.y - 1)) p.y--;
    while (hits(p.y)) p.y++;
    placed.push(p);
    out[index] = p;
  }
  return out;
}

/** The tiles shown: the stored layout's tiles of the dashboard's charts, a default tile for any without one. */
export function tilesOf(d: Dashboard): Tile[] {
  if (d.chartIds === null) return [];
  const shown = new Set(d.chartIds);
  const seen = new Set<string>();
  const tiles: Tile[] = [];
  for (const t of d.layout) {
    if (!shown.has(t.id) || seen.has(t.id)) continue;
    seen.add(t.id);
    tiles.push(t);
  }
  const bottom = tiles.reduce((m, t) => Math.max(m, t.y + t.h), 0);
  for (const id of d.chartIds) {
    if (seen.has(id)) continue;
    seen.add(id);
    tiles.push({ id, x: 0, y: bottom, w: DEFAULT_W, h: DEFAULT_H, rest: {} });
  }
  return compact(tiles);
}

/** A new tile for a chart added to the dashboard: below the others. */
export function addTile(tiles: Tile[], id: string): Tile[] {
  const bottom = tiles.reduce((m, t) => Math.max(m, t.y + t.h), 0);
  return compact([...tiles, { id, x: 0, y: bottom, w: DEFAULT_W, h: DEFAULT_H, rest: {} }]);
}

export function removeTile(tiles: Tile[], id: string): Tile[] {
  return compact(tiles.filter((t) => t.id !== id));
}

function change(tiles: Tile[], id: string, edit: (t: Tile) => Tile): Tile[] {
  if (!tiles.some((t) => t.id === id)) return tiles;
  return compact(
    tiles.map((t) => (t.id === id ? clampTile(edit(t)) : t)),
    id,
  );
}

/** Tile `id` put at column x, row y (as far as it fits); the others make room. */
export function moveTile(tiles: Tile[], id: string, x: number, y: number): Tile[] {
  return change(tiles, id, (t) => ({ ...t, x, y }));
}

/** Tile `id` given w columns and h rows (as far as it fits); the others make room. */
export function resizeTile(tiles: Tile[], id: string, w: number, h: number): Tile[] {
  return change(tiles, id, (t) => ({ ...t, w: Math.min(w, COLUMNS - t.x), h }));
}

export function sameLayout(a: Tile[], b: Tile[]): boolean {
  return a.length === b.length && a.every((t, i) => t.id === b[i].id && t.x === b[i].x && t.y === b[i].y && t.w === b[i].w && t.h === b[i].h);
}

export type Step = 'left' | 'right' | 'up' | 'down';

/**
 * One keyboard step of tile `id`: a column sideways, or past the next tile
 * above or below (tiles float up, so a single row down would float back).
 */
export function stepTile(tiles: Tile[], id: string, step: Step): Tile[] {
  const t = tiles.find((x) => x.id === id);
  if (!t) return tiles;
  if (step === 'left' || step === 'right') return moveTile(tiles, id, t.x + (step === 'left' ? -1 : 1), t.y);
  const bottom = tiles.reduce((m, x) => Math.max(m, x.y + x.h), 0);
  const dir = step === 'up' ? -1 : 1;
  for (let y = t.y + dir; y >= 0 && y <= bottom + 1; y += dir) {
    const next = moveTile(tiles, id, t.x, y);
    if (!sameLayout(next, tiles)) return next;
  }
  return tiles;
}

/** One keyboard step of tile `id`'s size: a column or a row more or less. */
export function stepSize(tiles: Tile[], id: string, step: Step): Tile[] {
  const t = tiles.find((x) => x.id === id);
  if (!t) return tiles;
  const dw = step === 'left' ? -1 : step === 'right' ? 1 : 0;
  const dh = step === 'up' ? -1 : step === 'down' ? 1 : 0;
  return resizeTile(tiles, id, t.w + dw, t.h + dh);
}

/** The CSS grid-area of a tile. */
export function gridArea(t: Tile): string {
  return `${t.y + 1} / ${t.x + 1} / span ${t.h} / span ${t.w}`;
}

/** Each tile's place in reading order (rows, then columns): the order tiles stack in on a phone. */
export function readingOrder(tiles: Tile[]): Map<string, number> {
  const sorted = [...tiles].sort((a, b) => a.y - b.y || a.x - b.x);
  return new Map(sorted.map((t, i) => [t.id, i]));
}

/** Whole grid cells in a pointer's travel: `unit` is one cell's width (or height) with its gap. */
export function cellsOf(pixels: number, unit: number): number {
  return unit > 0 ? Math.round(pixels / unit) : 0;
}
