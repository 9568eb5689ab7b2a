import { describe, expect, it } from 'vitest';
import { menuTree, routesOf, titleOf } from './menus';

const rows = [
  { id: 20, title: '分析', route: '', sort: 2, haschildren: 1, children: [{ id: 21, title: '看板', route: 'dashboards', sort: 1, haschildren: 0 }] },
  {
    id: 10, title: '数据', route: '', sort: 1, haschildren: 2,
    children: [
      { id: 12, title: '文件', route: '#/files', sort: 2, haschildren: 0 },
      { id: 11, title: '数据查询', route: 'data', sort: 1, haschildren: 0, children: [] },
    ],
  },
  { id: 30, title: '空组', route: '', sort: 3, haschildren: 1, children: null },
];

describe('menuTree', () => {
  it('orders by sort, normalises routes and leaves out empty groups', () => {
    const tree = menuTree(rows);
    expect(tree.map((e) => e.title)).toEqual(['数据', '分析']);
    expect(tree[0].children.map((e) => e.route)).toEqual(['data', 'files']);
    expect(routesOf(tree)).toEqual(['data', 'files', 'dashboards']);
    expect(titleOf(tree, 'dashboards')).toBe('看板');
    expect(titleOf(tree, 'upkeep')).toBe('');
  });

  it('reads nothing from answers that are not trees', () => {
    expect(menuTree(null)).toEqual([]);
    expect(menuTree({ list: [] })).toEqual([]);
    expect(menuTree([null, 3, 'x'])).toEqual([]);
  });
});
