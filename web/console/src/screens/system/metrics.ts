// The few figures the system screen shows, read from the Prometheus text
// of GET /metrics.

export interface Sample {
  name: string;
  labels: Record<string, string>;
  value: number;
}

export function parseMetrics(text: string): Sample[] {
  const out: Sample[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})?\s+(\S+)/.exec(line);
    if (!m) continue;
    const labels: Record<string, string> = {};
    if (m[3]) {
      for (const l of m[3].matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = l[2];
    }
    const value = Number(m[4]);
    if (Number.isFinite(value)) out.push({ name: m[1], labels, value });
  }
  return out;
}

export interface Figures {
  requests: number;
  serverErrors: number;
  poolOpen: number | null;
  poolIdle: number | null;
  poolWaiting: number | null;
  uploadBytes: number | null;
}

function sum(samples: Sample[], name: string, keep: (s: Sample) => boolean = () => true): number {
  return samples.filter((s) => s.name === name && keep(s)).reduce((a, s) => a + s.value, 0);
}

function one(samples: Sample[], name: string): number | null {
  const s = samples.find((x) => x.name === name);
  return s ? s.value : null;
}

export function figuresOf(samples: Sample[]): Figures {
  return {
    requests: sum(samples, 'rationd_http_requests_total'),
    serverErrors: sum(samples, 'rationd_http_requests_total', (s) => s.labels.class === '5xx'),
    poolOpen: one(samples, 'rationd_db_pool_open_connections'),
    poolIdle: one(samples, 'rationd_db_pool_idle_connections'),
    poolWaiting: one(samples, 'rationd_db_pool_waiting'),
    uploadBytes: one(samples, 'rationd_upload_bytes_total'),
  };
}
