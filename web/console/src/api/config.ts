// The installation's console settings: dist/console.json beside index.html
// maps what each screen needs to the catalogue statements that provide it,
// so a catalogue of other names needs no new build.
export interface ConsoleConfig {
  statements: Record<string, string>;
  /** The service's link to the outside feeding platform is on ([server] GRFD = 1): its answers do not tell. */
  platform: boolean;
  /** The report statements the reports screen offers, as console.json lists them (names or {name, series}). */
  reports: unknown[];
}

const defaults: ConsoleConfig = { statements: {}, platform: false, reports: [] };
let loaded: Promise<ConsoleConfig> | null = null;

/** Reads console.json once per page; a missing or broken file leaves the defaults. */
export function consoleConfig(): Promise<ConsoleConfig> {
  if (!loaded) {
    loaded = fetch('/console.json', { cache: 'no-cache' })
      .then((r) => (r.ok ? r.json() : defaults))
      .then((c: unknown) => normalise(c))
      .catch(() => defaults);
  }
  return loaded;
}

export function normalise(c: unknown): ConsoleConfig {
  const statements: Record<string, string> = {};
  let platform = false;
  let reports: unknown[] = [];
  if (typeof c === 'object' && c !== null) {
    platform = (c as Record<string, unknown>).platform === true;
    const r = (c as Record<string, unknown>).reports;
    if (Array.isArray(r)) reports = r;
    const s = (c as Record<string, unknown>).statements;
    if (typeof s === 'object' && s !== null) {
      for (const [k, v] of Object.entries(s)) if (typeof v === 'string') statements[k] = v;
    }
  }
  return { statements, platform, reports };
}
