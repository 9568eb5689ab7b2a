import { describe, expect, it } from 'vitest';
import {
  addTile,
  cellsOf,
  compact,
  dashboardsOf,
  gridArea,
  moveTile,
  readingOrder,
  removeTile,
  resizeTile,
  stepSize,
  stepTile,
  storedItem,
  tilesOf,
  type Tile,
} from './layout';

const tile = (id: string, x: number, y: number, w = 12, h = 9): Tile => ({ id, x, y, w, h, rest: {} });
const boxes = (tiles: Tile[]) => tiles.map((t) => `${t.id}:${t.x},${t.y},${t.w},${t.h}`).join(' ');

describe('dashboardsOf', () => {
  it('reads a completed layout, a stored text layout and a dashboard without charts', () => {
    const defaults = { xOffSet: 15, yOffSet: 18, topLine: [[3, 9], [15, 9]], moved: false };
    const data = {
      order: [1, '6369148993230341120', 3],
      dashboards: [
        { dashboard_id: 1, dname: '投料概览', chartids: '1,7', content: { layout: [{ i: '1', id: '1', x: 0, y: 0, w: 12, h: 9 }, { i: '7', id: '7', x: 0, y: 100, w: 12, h: 9, ...defaults }] } },
        { dashboard_id: '6369148993230341120', dname: 'new', content: '{"layout":[{"id":"5","x":30,"y":-2,"w":1,"h":"4"}],"title":"kept"}' },
        { dashboard_id: 3 },
      ],
    };
    const [a, b, c] = dashboardsOf(data);
    expect(a.id).toBe('1');
    expect(a.chartIds).toEqual(['1', '7']);
    expect(boxes(tilesOf(a))).toBe('1:0,0,12,9 7:0,9,12,9');
    expect(tilesOf(a)[1].rest).toEqual({ xOffSet: 15, yOffSet: 18, topLine: [[3, 9], [15, 9]] });
    // Kept on the grid; with no chart listed nothing is shown.
    expect(b).toMatchObject({ id: '6369148993230341120', name: 'new', chartIds: null });
    expect(boxes(b.layout)).toBe('5:21,0,3,4');
    expect(tilesOf(b)).toEqual([]);
    expect(c).toEqual({ id: '3', name: '3', layout: [], chartIds: null });
  });

  it('shows only the listed charts, once each, with a tile for any the layout lacks', () => {
    const d = { id: '1', name: 'd', layout: [tile('2', 0, 0), tile('9', 12, 0), tile('2', 12, 0)], chartIds: ['2', '3'] };
    expect(boxes(tilesOf(d))).toBe('2:0,0,12,9 3:0,9,12,9');
  });
});

describe('compact', () => {
  it.each([
    ['floats tiles up into gaps', [tile('a', 0, 4), tile('b', 12, 30, 12, 3), tile('c', 12, 40)], 'a:0,0,12,9 b:12,0,12,3 c:12,3,12,9'],
    ['pushes an overlapping tile below', [tile('a', 0, 0), tile('b', 6, 2)], 'a:0,0,12,9 b:6,9,12,9'],
    ['keeps a tile that is held by the one above', [tile('a', 0, 0, 24, 5), tile('b', 0, 5)], 'a:0,0,24,5 b:0,5,12,9'],
  ])('%s', (_name, tiles, want) => {
    expect(boxes(compact(tiles))).toBe(want);
  });
});

describe('moving and resizing', () => {
  const two = [tile('a', 0, 0), tile('b', 0, 9)];
  const row = [tile('a', 0, 0), tile('b', 12, 0), tile('c', 0, 9, 24, 9)];

  it.each([
    ['a single row down floats back, past the next tile swaps', () => stepTile(two, 'a', 'down'), 'a:0,9,12,9 b:0,0,12,9'],
    ['up past the tile above', () => stepTile(two, 'b', 'up'), 'a:0,9,12,9 b:0,0,12,9'],
    ['the lowest tile cannot go lower', () => stepTile(two, 'b', 'down'), 'a:0,0,12,9 b:0,9,12,9'],
    ['the top tile cannot go higher', () => stepTile(two, 'a', 'up'), 'a:0,0,12,9 b:0,9,12,9'],
    ['a column right pushes the neighbour down', () => stepTile(row, 'a', 'right'), 'a:1,0,12,9 b:12,9,12,9 c:0,18,24,9'],
    ['a tile at the left edge stays', () => stepTile(row, 'a', 'left'), 'a:0,0,12,9 b:12,0,12,9 c:0,9,24,9'],
    ['down past a full-width tile', () => stepTile(row, 'a', 'down'), 'a:0,18,12,9 b:12,0,12,9 c:0,9,24,9'],
    ['a pointer drop on another column and row', () => moveTile(row, 'c', 5, 0), 'a:0,9,12,9 b:12,9,12,9 c:0,0,24,9'],
    ['a drop beyond the edge is kept on the grid', () => moveTile(row, 'b', 40, -3), 'a:0,0,12,9 b:12,0,12,9 c:0,9,24,9'],
    ['wider into the neighbour pushes it down', () => stepSize(row, 'a', 'right'), 'a:0,0,13,9 b:12,9,12,9 c:0,18,24,9'],
    ['taller pushes the tile below', () => stepSize(two, 'a', 'down'), 'a:0,0,12,10 b:0,10,12,9'],
    ['never below the minimum size', () => resizeTile(two, 'a', 1, 0), 'a:0,0,3,3 b:0,3,12,9'],
    ['never wider than the columns left', () => resizeTile(row, 'b', 30, 9), 'a:0,0,12,9 b:12,0,12,9 c:0,9,24,9'],
    ['an unknown tile changes nothing', () => stepTile(two, 'x', 'down'), 'a:0,0,12,9 b:0,9,12,9'],
    ['an added chart goes below', () => addTile(row, 'd'), 'a:0,0,12,9 b:12,0,12,9 c:0,9,24,9 d:0,18,12,9'],
    ['a removed tile leaves no gap', () => removeTile(row, 'a'), 'b:12,0,12,9 c:0,9,24,9'],
  ])('%s', (_name, run, want) => {
    expect(boxes(run())).toBe(want);
  });
});

describe('on the page', () => {
  it('places a tile by grid-area, saves its other members, orders for reading', () => {
    const t: Tile = { id: '7', x: 12, y: 9, w: 6, h: 4, rest: { xOffSet: 15 } };
    expect(gridArea(t)).toBe('10 / 13 / span 4 / span 6');
    expect(storedItem(t)).toEqual({ xOffSet: 15, i: '7', id: '7', x: 12, y: 9, w: 6, h: 4, moved: false });
    expect([...readingOrder([tile('a', 12, 9), tile('b', 0, 9), tile('c', 6, 0)])]).toEqual([['c', 0], ['b', 1], ['a', 2]]);
    expect([cellsOf(-62, 40), cellsOf(19, 40), cellsOf(21, 40), cellsOf(5, 0)]).toEqual([-2, 0, 1, 0]);
  });
});
