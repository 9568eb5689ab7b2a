import { describe, expect, it } from 'vitest';
import { runsOf, stepOutcomes } from './pull';
import { parseMetrics } from '../system/metrics';

const states = (o: Parameters<typeof stepOutcomes>[0]) => stepOutcomes(o)?.map((s) => s.state) ?? null;

describe('platform pull', () => {
  it('reads each step from the answer: all done, or done up to the step its prefix names', () => {
    const cases: Array<[string, Parameters<typeof stepOutcomes>[0], string[] | null]> = [
      ['success', { ok: true, data: null }, ['done', 'done', 'done', 'done', 'done']],
      ['first step', { ok: false, message: '饲料分类同步失败：x' }, ['failed', 'notRun', 'notRun', 'notRun', 'notRun']],
      ['pens', { ok: false, message: '栏舍同步失败：the answer nests deeper than 512 levels' }, ['done', 'done', 'failed', 'notRun', 'notRun']],
      ['last step', { ok: false, message: '配方同步失败：Error 1366' }, ['done', 'done', 'done', 'done', 'failed']],
      ['busy', { ok: false, message: '服务繁忙，请稍后再试', status: 503 }, null],
      ['no connection', { ok: false, message: 'Failed to fetch', status: 0 }, null],
    ];
    for (const [name, outcome, want] of cases) expect(states(outcome), name).toEqual(want);
    const pens = stepOutcomes({ ok: false, message: '栏舍同步失败：bad' })!;
    expect(pens.map((s) => s.message)).toEqual(['', '', '栏舍同步失败：bad', '', '']);
  });

  it('counts the scheduled runs by outcome, and knows when the figures hold none', () => {
    const text = `# TYPE rationd_platform_runs_total counter
rationd_platform_runs_total{outcome="failed"} 1
rationd_platform_runs_total{outcome="skipped"} 2
rationd_platform_runs_total{outcome="started"} 5
rationd_http_requests_total{route="/healthz",class="2xx"} 7
`;
    expect(runsOf(parseMetrics(text))).toEqual({ started: 5, skipped: 2, failed: 1 });
    expect(runsOf(parseMetrics('rationd_db_pool_waiting 0\n'))).toBeNull();
  });
});
