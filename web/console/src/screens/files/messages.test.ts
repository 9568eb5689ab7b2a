import { describe, expect, it } from 'vitest';
import messages from './messages';

const keysOf = (o: object, prefix = ''): string[] =>
  Object.entries(o).flatMap(([k, v]) => (typeof v === 'object' && v !== null ? keysOf(v, `${prefix}${k}.`) : [`${prefix}${k}`]));

describe('the Files texts', () => {
  it('have every text in both languages, with the same placeholders', () => {
    expect(keysOf(messages.en)).toEqual(keysOf(messages.zh));
    const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const [key, zh] of Object.entries(messages.zh.files)) {
      expect(placeholders(messages.en.files[key as keyof typeof messages.en.files]), key).toEqual(placeholders(zh));
    }
  });
});
