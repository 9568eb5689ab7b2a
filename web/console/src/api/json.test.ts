import { describe, expect, it } from 'vitest';
import { parseJson } from './json';

describe('parseJson', () => {
  it.each([
    ['a snowflake id', '{"dashboard_id":6369148993230341120}', { dashboard_id: '6369148993230341120' }],
    ['a negative one in an array', '[-6369148993230341120, 1]', ['-6369148993230341120', 1]],
    ['the largest safe integer stays a number', '[9007199254740991]', [9007199254740991]],
    ['decimals and exponents stay numbers', '[12345678901234567.5, 1e21]', [12345678901234567.5, 1e21]],
    ['digits inside strings are left alone', '{"a":"x 6369148993230341120 \\" 6369148993230341121","b":6369148993230341122}',
      { a: 'x 6369148993230341120 " 6369148993230341121', b: '6369148993230341122' }],
    ['short answers are read as they are', '{"code":200,"msg":"ok","data":[1,2.5,"3"]}', { code: 200, msg: 'ok', data: [1, 2.5, '3'] }],
  ])('%s', (_name, text, want) => {
    expect(parseJson(text)).toEqual(want);
  });

  it('still refuses what is not JSON', () => {
    expect(() => parseJson('<html>1234567890123456789')).toThrow();
  });
});
