// Reading the service's JSON without losing identifiers: snowflake ids are
// 64-bit integers written as JSON numbers, beyond what a double holds
// exactly. Such an integer is read as its text instead; every other value
// reads as JSON.parse reads it.

// A run of 16 or more digits is the only way an unsafe integer can appear.
const LONG_DIGITS = /\d{16}/;

/** JSON.parse, except that integers beyond Number.MAX_SAFE_INTEGER become their exact text. */
export function parseJson(text: string): unknown {
  if (!LONG_DIGITS.test(text)) return JSON.parse(text);
  return JSON.parse(quoteLongIntegers(text));
}

function isDigit(c: string): boolean {
  return c >= '0' && c <= '9';
}

/** The text with every unsafe integer literal outside strings put in quotes. */
export function quoteLongIntegers(text: string): string {
  let out = '';
  let from = 0;
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === '"') {
      // Skip the string, escapes included.
      i++;
      while (i < n && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
      i++;
      continue;
    }
    if (c === '-' || isDigit(c)) {
      const start = i;
      i++;
      while (i < n && (isDigit(text[i]) || text[i] === '.' || text[i] === 'e' || text[i] === 'E' || text[i] === '+' || text[i] === '-')) i++;
      const literal = text.slice(start, i);
      if (/^-?\d+$/.test(literal) && !Number.isSafeInteger(Number(literal))) {
        out += text.slice(from, start) + '"' + literal + '"';
        from = i;
      }
      continue;
    }
    i++;
  }
  return from === 0 ? text : out + text.slice(from);
}
