import { describe, expect, it } from 'vitest';
import { fileNameOf, readEnvelope } from './envelope';

describe('readEnvelope', () => {
  it.each([
    ['ok with rows', 200, { code: 200, msg: 'ok', data: { list: [] } }, { ok: true, data: { list: [] } }],
    ['ok without data', 200, { code: 200, msg: 'ok', data: null }, { ok: true, data: null }],
    ['failure carries the service text', 200, { code: 200, msg: 'fail', data: "Table 'x' doesn't exist" }, { ok: false, message: "Table 'x' doesn't exist", status: 200 }],
    ['wrong password', 200, { code: 200, msg: 'Token错误', data: '用户名或密码错误' }, { ok: false, message: '用户名或密码错误', status: 200 }],
    ['token missing', 200, { code: 400, msg: '登录超时', data: null }, { ok: false, authLost: true, message: '登录超时', status: 200 }],
    ['token invalid', 200, { code: 20001, msg: '登录超时', data: null }, { ok: false, authLost: true, message: '登录超时', status: 200 }],
    ['token expired', 200, { code: 20002, msg: '登录超时', data: null }, { ok: false, authLost: true, message: '登录超时', status: 200 }],
    ['validation errors', 500, { code: 500, msg: '新增对象失败', data: [{ Key: 'username', Message: '最长为100字符' }] }, { ok: false, message: 'username: 最长为100字符', status: 500 }],
    ['form envelope success', 200, { code: 200, message: 'ok', results: [1], errorNo: 0, success: 1 }, { ok: true, data: [1] }],
    ['form envelope failure', 200, { code: 200, message: 'fail', results: '页码不是整数', errorNo: 1, success: 1 }, { ok: false, message: '页码不是整数', status: 200 }],
    ['bare JSON', 200, { status: 'ok' }, { ok: true, data: { status: 'ok' } }],
  ])('%s', (_name, status, body, expected) => {
    expect(readEnvelope(status, body)).toEqual(expected);
  });

  it('reports a body that is not JSON with its status and text', () => {
    expect(readEnvelope(503, undefined, 'busy')).toEqual({ ok: false, message: 'HTTP 503: busy', status: 503 });
    expect(readEnvelope(404, undefined, '')).toEqual({ ok: false, message: 'HTTP 404', status: 404 });
  });
});

describe('fileNameOf', () => {
  it.each([
    ['attachment; filename="plan.xlsx"', 'plan.xlsx'],
    ["attachment; filename*=UTF-8''%E8%AE%A1%E5%88%92.xlsx", '计划.xlsx'],
    ['attachment; filename=a.xlsx', 'a.xlsx'],
    [null, 'fallback.xlsx'],
  ])('%s', (header, name) => {
    expect(fileNameOf(header, 'fallback.xlsx')).toBe(name);
  });
});
