import { describe, expect, it } from 'vitest';
import { cellsText, filterStatements, importOutcomeOf, paramNames, statementsOf, writeSummaryOf } from './statements';

describe('paramNames', () => {
  it.each([
    ['', false, []],
    ['jwt_username', false, []],
    ['jwt_username,keyword,keyword', false, ['keyword']],
    [' JWT_UserName , a, b ,a', false, ['a', 'b']],
    ['a,A', false, ['a', 'A']],
    ['startdate,,enddate,', false, ['startdate', 'enddate']],
    // Only writes draw a fresh id for snowid; a read binds the member.
    ['snowid,name,remark', true, ['name', 'remark']],
    ['snowid,name', false, ['snowid', 'name']],
    // The service trims blanks only, so a tab stays part of the name.
    ['\tx', false, ['\tx']],
  ])('%j (writes %s)', (params, writes, names) => {
    expect(paramNames(params, writes)).toEqual(names);
  });
});

describe('statementsOf', () => {
  it('reads the rows, writes as a number, text or boolean', () => {
    expect(
      statementsOf([
        { sqlname: 'getFeedList', description: 'feeds', params: 'jwt_username', writes: 0 },
        { sqlname: 'updateErrMsg', params: 'msg,id', writes: 1 },
        { sqlname: 'insertRole', writes: '1' },
        { sqlname: 'x', writes: true },
        { description: 'no name' },
      ]),
    ).toEqual([
      { name: 'getFeedList', description: 'feeds', params: 'jwt_username', writes: false },
      { name: 'updateErrMsg', description: '', params: 'msg,id', writes: true },
      { name: 'insertRole', description: '', params: '', writes: true },
      { name: 'x', description: '', params: '', writes: true },
    ]);
  });
});

describe('filterStatements', () => {
  const list = statementsOf([
    { sqlname: 'getFeedList', description: 'feeds of the pasture' },
    { sqlname: 'getBarList', description: 'pens in use' },
  ]);
  it.each([
    ['', ['getFeedList', 'getBarList']],
    ['  FEED ', ['getFeedList']],
    ['pens', ['getBarList']],
    ['nothing', []],
  ])('%j', (filter, names) => {
    expect(filterStatements(list, filter).map((s) => s.name)).toEqual(names);
  });
});

describe('writeSummaryOf', () => {
  it.each([
    [{ LastInsertId: '0', LastInsertIdStr: 0, RowsAffected: 2, result: {} }, { rows: 2, lastId: '' }],
    [{ LastInsertId: '7310', LastInsertIdStr: 7310, RowsAffected: 1 }, { rows: 1, lastId: '7310' }],
    [{ LastInsertId: 12, RowsAffected: 1 }, { rows: 1, lastId: '12' }],
    [null, { rows: 0, lastId: '' }],
  ])('%j', (data, summary) => {
    expect(writeSummaryOf(data)).toEqual(summary);
  });
});

describe('importOutcomeOf', () => {
  it('reads the stored count and the rejected rows without the service members', () => {
    const answer = {
      result: [
        { name: '', remark: 'x', error_msg: 'name 未填或格式错误' },
        { name: 'a', remark: '', input: '', error_msg: 'Duplicate entry :uk_name' },
        { input: 'kept', error_msg: 'e' },
        'not a row',
      ],
      success: 3,
      err_count: 3,
    };
    expect(importOutcomeOf(answer)).toEqual({
      stored: 3,
      rejected: [
        { cells: { name: '', remark: 'x' }, message: 'name 未填或格式错误' },
        { cells: { name: 'a', remark: '' }, message: 'Duplicate entry :uk_name' },
        { cells: { input: 'kept' }, message: 'e' },
      ],
    });
    expect(importOutcomeOf(null)).toEqual({ stored: 0, rejected: [] });
  });

  it('writes a row as one line', () => {
    expect(cellsText({ name: '', remark: 'x', n: 0 })).toBe('name: ; remark: x; n: 0');
  });
});
