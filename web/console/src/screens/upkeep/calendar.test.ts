import { describe, expect, it } from 'vitest';
import { buildCalendar, daysIn, isMonth, shiftMonth } from './calendar';

describe('upkeep calendar', () => {
  it('places each day member of a machine in its day with its state, and leaves out what is not a mark of the month', () => {
    const rows = [
      {
        id: 1,
        eqName: 'TMR 1',
        eqCode: 'EQ-01',
        m1: '更换机油#12#1#345#0',
        m15: '检查#刀片#13#2#346#7',
        m5: 'Oil#14#0#347#',
        m30: 'after february#15#0#348#0',
        m7: 'unknown state#16#3#349#0',
        m8: 'too#few',
        m9: 42,
        m01: 'no leading zero#17#0#350#0',
      },
      { id: '2', eqname: 'Loader' },
      { id: 3 },
    ];
    const c = buildCalendar('2026-02', rows);
    expect(c.days).toHaveLength(28);
    expect(c.days[0]).toEqual({ day: 1, weekday: 0, date: '2026-02-01' });
    expect(c.days[27]).toEqual({ day: 28, weekday: 6, date: '2026-02-28' });

    const [first, second, third] = c.machines;
    expect({ id: first.id, name: first.name, code: first.code }).toEqual({ id: '1', name: 'TMR 1', code: 'EQ-01' });
    expect(first.cells.flatMap((m, i) => (m ? [[i + 1, m.state, m.item]] : []))).toEqual([
      [1, 'done', '更换机油'],
      [5, 'open', 'Oil'],
      [15, 'overdue', '检查#刀片'],
    ]);
    expect(first.cells[14]).toEqual({ day: 15, item: '检查#刀片', planId: '13', state: 'overdue', dateId: '346', pushbackId: '7' });
    expect(c.counts).toEqual({ overdue: 1, open: 1, done: 1 });

    expect({ name: second.name, marks: second.cells.filter(Boolean).length }).toEqual({ name: 'Loader', marks: 0 });
    expect(third.name).toBe('3');
  });

  it('moves between months across years and knows their lengths', () => {
    const cases: Array<[string, number, string]> = [
      ['2026-01', -1, '2025-12'],
      ['2026-12', 1, '2027-01'],
      ['2026-05', -17, '2024-12'],
      ['2026-05', 0, '2026-05'],
    ];
    for (const [month, delta, want] of cases) expect(shiftMonth(month, delta), `${month} ${delta}`).toBe(want);
    expect([daysIn('2024-02'), daysIn('2026-02'), daysIn('2026-04'), daysIn('2026-13')]).toEqual([29, 28, 30, 0]);
    expect(['2026-12', '2026-1', '2026-00', 'map'].map(isMonth)).toEqual([true, false, false, false]);
  });
});
