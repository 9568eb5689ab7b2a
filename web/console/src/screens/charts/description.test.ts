import { describe, expect, it } from 'vitest';
import { canPreview, chartsOf, sourcesOf, describe as describeDraft, descriptionOf, draftOf, emptyDraft, listOperands, repeatedColumns, type Draft } from './description';

const draft = (changes: Partial<Draft>): Draft => ({ ...emptyDraft(), ...changes });

describe('describe', () => {
  it('builds the description the service charts', () => {
    const d = draft({
      name: 'x',
      chartType: 'pie',
      source: ' demo_feeding ',
      dimensions: ['penname', ' ', 'feedname'],
      measures: [{ column: 'weight', func: 'sum' }, { column: '', func: 'avg' }, { column: 'id', func: 'count' }],
      filters: [
        { column: 'feedname', operator: 'IN', value1: '玉米青贮，苜蓿干草, ,燕麦草', value2: 'ignored' },
        { column: 'weight', operator: 'BETWEEN', value1: '500', value2: '2200' },
        { column: 'penname', operator: '!=', value1: "干奶圈' OR 1=1", value2: '' },
        { column: '', operator: '=', value1: 'dropped', value2: '' },
      ],
      sort: [{ column: 'penname', direction: 'DESC' }, { column: ' ', direction: 'ASC' }, { column: 'feedname', direction: 'ASC' }],
      limit: '10.9',
    });
    expect(describeDraft(d)).toEqual({
      dataSrc: 'demo_feeding',
      selectedDimension: [{ Column: 'penname' }, { Column: 'feedname' }],
      selectedCalcul: [{ Column: 'weight', calculFunc: 'sum' }, { Column: 'id', calculFunc: 'count' }],
      filters: [
        { filteCol: 'feedname', filterOperator: 'IN', value: { arrValue: ['玉米青贮', '苜蓿干草', '燕麦草'] } },
        { filteCol: 'weight', filterOperator: 'BETWEEN', value: { value1: '500', value2: '2200' } },
        { filteCol: 'penname', filterOperator: '!=', value: { value1: "干奶圈' OR 1=1" } },
      ],
      orderByStrs: ['penname DESC', 'feedname ASC'],
      limit: 10,
      chartType: 'pie',
    });
  });

  it.each([
    ['', 100],
    ['abc', 100],
    [0, 0],
    ['-5', -5],
    [25, 25],
  ])('limit %j gives %j', (limit, want) => {
    expect(describeDraft(draft({ limit })).limit).toBe(want);
  });

  it('previews only with a source and a column, and names columns measured twice', () => {
    expect(canPreview(describeDraft(draft({ source: 'demo_feeding' })))).toBe(false);
    expect(canPreview(describeDraft(draft({ dimensions: ['penname'] })))).toBe(false);
    const both = describeDraft(draft({ source: 'demo_feeding', dimensions: ['penname'], measures: [{ column: 'weight', func: 'sum' }, { column: 'weight', func: 'avg' }] }));
    expect(canPreview(both)).toBe(true);
    expect(repeatedColumns(both)).toEqual(['weight']);
    expect(listOperands(' a ,b，，c ')).toEqual(['a', 'b', 'c']);
  });
});

describe('stored descriptions', () => {
  const demo = '{"dataSrc":"demo_feeding","filters":[],"limit":100,"orderByStrs":["penname"],"selectedCalcul":[{"Column":"weight","calculFunc":"sum"}],"selectedDimension":[{"Column":"penname"}]}';

  it('reads a stored chart back into the draft that describes it again', () => {
    const c = descriptionOf(demo);
    expect(c.chartType).toBe('bar');
    const again = describeDraft(draftOf(c, '各圈舍投料量'));
    expect(again).toEqual({ ...JSON.parse(demo), orderByStrs: ['penname ASC'], chartType: 'bar' });
    const full = describeDraft(
      draft({
        source: 's',
        chartType: 'line',
        dimensions: ['a'],
        measures: [{ column: 'b', func: 'custbianyi' }],
        filters: [
          { column: 'a', operator: 'IN', value1: 'x, y', value2: '' },
          { column: 'b', operator: 'BETWEEN', value1: '1', value2: '2' },
          { column: 'a', operator: 'like', value1: '%x%', value2: '' },
        ],
        sort: [{ column: 'b', direction: 'DESC' }],
        limit: 7,
      }),
    );
    expect(describeDraft(draftOf(descriptionOf(JSON.stringify(full))))).toEqual(full);
  });

  it('reads anything else leniently and lists the saved charts with their ids as text', () => {
    expect(descriptionOf('not json')).toMatchObject({ dataSrc: '', selectedDimension: [], limit: 100, chartType: 'bar' });
    expect(descriptionOf({ dataSrc: 5, selectedCalcul: [{ Column: 'w' }, 'x'], selectedCalcul2: [{ Column: 'v', calculFunc: 'max' }], chartType: 'radar' })).toMatchObject({
      dataSrc: '5',
      selectedCalcul: [{ Column: 'w', calculFunc: 'none' }],
      selectedCalcul2: [{ Column: 'v', calculFunc: 'max' }],
      chartType: 'bar',
    });
    const list = chartsOf({ list: [{ id: '6369148996048913408', cname: 'x', content: demo, opratetime: 't' }, { id: 2, content: null }, 'junk'] });
    expect(list.map((c) => [c.id, c.name, c.description.dataSrc])).toEqual([
      ['6369148996048913408', 'x', 'demo_feeding'],
      ['2', '2', ''],
    ]);
  });
});

describe('sourcesOf', () => {
  it('groups the columns by source, in their order', () => {
    const data = {
      list: [
        { source: 'demo_feeding', column: 'weight', ordinal: '5', type: 'decimal' },
        { source: 'bar', column: 'id', ordinal: '1' },
        { source: 'demo_feeding', column: 'penname', ordinal: '3' },
        { source: '', column: 'x' },
        'junk',
      ],
    };
    expect([...sourcesOf(data)]).toEqual([
      ['bar', ['id']],
      ['demo_feeding', ['penname', 'weight']],
    ]);
  });
});
