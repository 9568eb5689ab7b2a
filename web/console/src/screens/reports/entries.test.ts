import { describe, expect, it } from 'vitest';
import { defaultValue, paramFields, reportEntries } from './entries';

describe('report entries', () => {
  it('takes names and {name, series}, drops blanks, repeats and other values', () => {
    expect(reportEntries(['getAccuracyByPen', { name: 'getFeedEffHL', series: ['计划', 1] }, ' ', 'getAccuracyByPen', 7, { series: [] }])).toEqual([
      { name: 'getAccuracyByPen', series: [] },
      { name: 'getFeedEffHL', series: ['计划', '1'] },
    ]);
    expect(reportEntries({ name: 'x' })).toEqual([]);
  });

  it('asks for each parameter once, dates as dates, never what the service binds', () => {
    expect(paramFields(' JWT_username , startTime,startTime ,stopTime,runid,,date')).toEqual([
      { name: 'startTime', kind: 'date' },
      { name: 'stopTime', kind: 'date' },
      { name: 'runid', kind: 'text' },
      { name: 'date', kind: 'date' },
    ]);
  });

  it.each([
    ['startTime', 'date', '2026-11-18'],
    ['stopTime', 'date', '2026-12-18'],
    ['runid', 'text', ''],
  ] as const)('starts %s at %j', (name, kind, value) => {
    expect(defaultValue({ name, kind }, new Date(2026, 11, 18))).toBe(value);
  });
});
