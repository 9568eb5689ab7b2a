// What a master-data pull (POST /authdata/getDorm) did, step by step, as
// the service answers it: success means every step ran without error; a
// failure names the first failing step by its prefix, the steps before it
// stay written and those after it did not run.
import type { Outcome } from '../../api/envelope';
import type { Sample } from '../system/metrics';

export const PULL_STEPS = [
  { key: 'feedClasses', prefix: '饲料分类同步失败：' },
  { key: 'cowClasses', prefix: '牲畜类别同步失败：' },
  { key: 'pens', prefix: '栏舍同步失败：' },
  { key: 'feeds', prefix: '饲料同步失败：' },
  { key: 'formulas', prefix: '配方同步失败：' },
] as const;

export type StepKey = (typeof PULL_STEPS)[number]['key'];
export type StepState = 'done' | 'failed' | 'notRun';

export interface StepOutcome {
  key: StepKey;
  state: StepState;
  /** The service's text for the failed step. */
  message: string;
}

/**
 * The steps' outcomes, or null when the answer names no step (the request
 * itself failed: no connection, busy, refused); its message then says why.
 */
export function stepOutcomes(o: Outcome<unknown>): StepOutcome[] | null {
  if (o.ok) return PULL_STEPS.map((s) => ({ key: s.key, state: 'done', message: '' }));
  const failed = PULL_STEPS.findIndex((s) => o.message.startsWith(s.prefix));
  if (failed < 0) return null;
  return PULL_STEPS.map((s, i) => ({
    key: s.key,
    state: i < failed ? 'done' : i === failed ? 'failed' : 'notRun',
    message: i === failed ? o.message : '',
  }));
}

export interface Runs {
  started: number;
  skipped: number;
  failed: number;
}

/** The scheduled pushes since the service started, or null when its figures hold none. */
export function runsOf(samples: Sample[]): Runs | null {
  const runs = samples.filter((s) => s.name === 'rationd_platform_runs_total');
  if (runs.length === 0) return null;
  const count = (outcome: string) => runs.filter((s) => s.labels.outcome === outcome).reduce((a, s) => a + s.value, 0);
  return { started: count('started'), skipped: count('skipped'), failed: count('failed') };
}
