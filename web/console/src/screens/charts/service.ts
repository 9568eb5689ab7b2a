// The calls the chart screens make: the saved charts, the rows of a
// description, saving, and the caller's farm (the rows charted are its).
import { get, post, type Outcome } from '../../api/client';
import { readConfigured } from '../../api/catalogue';
import { session, userInfoOf } from '../../api/session';
import type { Row } from '../../components/table';
import { chartsOf, type ChartDescription, type ChartRecord } from './description';

let pendingUser: Promise<void> | null = null;

/** The logged-in user's farm; the profile is read here when the shell has not read it yet. */
export async function farmId(): Promise<string> {
  if (!session.user) {
    pendingUser ??= get('/authdata/userinfo').then((o) => {
      if (o.ok && !session.user) session.user = userInfoOf(o.data);
      pendingUser = null;
    });
    await pendingUser;
  }
  return session.user?.pastureId ?? '';
}

export async function loadCharts(): Promise<Outcome<ChartRecord[]>> {
  const o = await readConfigured('charts', { parammaps: {} });
  return o.ok ? { ok: true, data: chartsOf(o.data) } : o;
}

/** The rows of a description; the service answers null for none. A refusal comes back as the service words it. */
export async function chartRows(c: ChartDescription, farm: string): Promise<Outcome<Row[]>> {
  const o = await post<unknown>('/authdata/exesql', { pastureid: farm, content: c });
  if (!o.ok) return o;
  return { ok: true, data: Array.isArray(o.data) ? (o.data as Row[]) : [] };
}

/** Stores a chart. The service keeps every save as a new chart: an edited one goes through its update route. */
export async function saveChart(name: string, c: ChartDescription, edited: boolean): Promise<Outcome<unknown>> {
  const farm = await farmId();
  return post(edited ? '/authdata/Updatechart' : '/authdata/Createchart', {
    chart_name: name,
    pastureid: farm,
    source_id: c.dataSrc,
    emp: session.user?.username ?? '',
    content: c,
  });
}
