// The navigation from the tree POST /authdata/rolemenus answers: groups of
// entries, each entry opening a console screen by its route.

export interface MenuEntry {
  id: number;
  title: string;
  route: string;
  children: MenuEntry[];
}

function text(v: unknown): string {
  return v === null || v === undefined ? '' : String(v).trim();
}

/** Normalises the service's rows (any nesting, `children` possibly null) and orders them by sort, id. */
export function menuTree(rows: unknown, depth = 0): MenuEntry[] {
  if (!Array.isArray(rows) || depth > 8) return [];
  const entries = rows
    .filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null)
    .map((r) => ({
      sort: Number(r.sort ?? 0) || 0,
      entry: {
        id: Number(r.id ?? 0) || 0,
        title: text(r.title),
        route: text(r.route).replace(/^#?\/?/, ''),
        children: menuTree(r.children, depth + 1),
      },
    }));
  entries.sort((a, b) => a.sort - b.sort || a.entry.id - b.entry.id);
  // A group with nothing to open is left out.
  return entries.map((e) => e.entry).filter((e) => e.route !== '' || e.children.length > 0);
}

/** Every route the tree opens, in menu order. */
export function routesOf(tree: MenuEntry[]): string[] {
  const out: string[] = [];
  const walk = (list: MenuEntry[]) => {
    for (const e of list) {
      if (e.route && !out.includes(e.route)) out.push(e.route);
      walk(e.children);
    }
  };
  walk(tree);
  return out;
}

/** The title of the entry that opens `route`, for the page heading. */
export function titleOf(tree: MenuEntry[], route: string): string {
  for (const e of tree) {
    if (e.route === route) return e.title;
    const inner = titleOf(e.children, route);
    if (inner) return inner;
  }
  return '';
}
