import { describe, expect, it } from 'vitest';
import { dailyPlansOf, recordParams, type RecordForm } from './records';

describe('daily records', () => {
  it('joins loading and delivery lines by plan, a null arrList or a missing plan giving no lines', () => {
    const withLoads = [
      { id: 1, projname: '车次1', tmrtname: 'TMR-1', iscompleted: 1, arrList: [{ fname: '青贮', lweight: '3000.00', actualweight: '3012.50' }] },
      { id: 2, projname: '车次2', tmrtname: 'TMR-1', iscompleted: '0', arrList: null },
      'not a row',
    ];
    const withDrops = [
      { id: '2', arrList: [{ barname: '一栏', lweight: '1000.00', deliveredweight: null }] },
      { id: 1, arrList: null },
    ];
    expect(dailyPlansOf(withLoads, withDrops)).toEqual([
      {
        id: '1', name: '车次1', tmr: 'TMR-1', completed: true,
        loads: [{ name: '青贮', planned: '3000.00', actual: '3012.50' }],
        drops: [],
      },
      {
        id: '2', name: '车次2', tmr: 'TMR-1', completed: false,
        loads: [],
        drops: [{ name: '一栏', planned: '1000.00', actual: '' }],
      },
    ]);
    expect(dailyPlansOf(withLoads.slice(0, 1), [])[0].drops).toEqual([]);
  });

  it('names the missing fields of a record, and sends number inputs (numbers once typed) as text', () => {
    // v-model of a number input holds a number, or '' once emptied.
    const typed = { planId: '9', feed: '青贮', loaded: 1012.5, pen: '一栏', delivered: 0 } as unknown as RecordForm;
    expect(recordParams(typed)).toEqual({
      parammaps: { id: '9', fname: '青贮', actualweight: '1012.5', barname: '一栏', deliveredweight: '0' },
    });
    expect(recordParams({ planId: '9', feed: '', loaded: ' ', pen: '一栏', delivered: '' })).toEqual({
      missing: ['feed', 'loaded', 'delivered'],
    });
  });
});
