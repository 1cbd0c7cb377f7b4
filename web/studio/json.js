// JSON as the server writes it, read and written without losing a number. The server writes
// integers beyond 2^53 with all their digits and floats with a decimal point (the FLOAT two is
// 2.0), and the browser's own JSON.parse turns both into doubles: 9007199254740993 becomes
// ...992 and 2.0 becomes 2. Here integers that a double holds exactly stay plain numbers (ids,
// counts and positions stay easy to use); every float and every larger integer becomes an
// ExactNumber holding the text as sent. stringifyJson writes both back exactly as read.

// A number kept as its source text; kind is 'integer' or 'float'.
export class ExactNumber {
  constructor(text, kind) {
    this.text = text;
    this.kind = kind;
  }

  valueOf() {
    return Number(this.text);
  }

  toString() {
    return this.text;
  }
}

export function isNumeric(value) {
  return typeof value === 'number' || value instanceof ExactNumber;
}

// The text of a number as the server wrote it (a plain number is an integer, see above).
export function numberText(value) {
  return value instanceof ExactNumber ? value.text : String(value);
}

// Integers of at most this many digits are always exact as doubles.
const SAFE_DIGITS = 15;

function fail(at, what) {
  throw new SyntaxError(`${what} in JSON at position ${at}`);
}

// The string whose opening quote is at `text[start - 1]` and that holds an escape; sets
// `stringEnd` to the position after its closing quote.
let stringEnd = 0;
function escapedString(text, start) {
  let out = '';
  let from = start;
  let at = start;
  for (;;) {
    const c = text.charCodeAt(at);
    if (c !== c) fail(start - 1, 'Unterminated string'); // NaN: the end of the text
    if (c === 34) break;
    if (c !== 92) {
      ++at;
      continue;
    }
    out += text.slice(from, at);
    switch (text.charCodeAt(at + 1)) {
      case 34: out += '"'; break;
      case 92: out += '\\'; break;
      case 47: out += '/'; break;
      case 98: out += '\b'; break;
      case 102: out += '\f'; break;
      case 110: out += '\n'; break;
      case 114: out += '\r'; break;
      case 116: out += '\t'; break;
      case 117: {
        const hex = text.slice(at + 2, at + 6);
        if (!/^[0-9A-Fa-f]{4}$/.test(hex)) fail(at, 'Bad Unicode escape');
        out += String.fromCharCode(parseInt(hex, 16));
        at += 4;
        break;
      }
      default: fail(at, 'Bad escaped character');
    }
    at += 2;
    from = at;
  }
  stringEnd = at + 1;
  return out + text.slice(from, at);
}

// The value of a JSON text, as JSON.parse would give it but with the numbers described above.
// Throws a SyntaxError for text that is not one JSON value. One loop with an explicit stack of
// open arrays and objects, its state in locals: answers of 50,000 rows are read about as fast
// as by JSON.parse.
export function parseJson(text) {
  let pos = 0;
  let backslash = -1; // the first "\" at or after the last string's start (text.length: none)
  const stack = []; // the open containers around `container`, with their pending keys
  let container = null; // the innermost open array or object
  let inArray = false;
  let key = ''; // the member name the next value of an object goes under
  for (;;) {
    let c = text.charCodeAt(pos);
    while (c === 32 || c === 10 || c === 13 || c === 9) c = text.charCodeAt(++pos);
    let value;
    if (c === 34) {
      const start = pos + 1;
      const end = text.indexOf('"', start);
      if (end < 0) fail(pos, 'Unterminated string');
      if (backslash < start) {
        backslash = text.indexOf('\\', start);
        if (backslash < 0) backslash = text.length;
      }
      if (backslash > end) {
        value = text.slice(start, end);
        pos = end + 1;
      } else {
        value = escapedString(text, start);
        pos = stringEnd;
        backslash = -1;
      }
    } else if (c === 45 || (c >= 48 && c <= 57)) {
      const start = pos;
      let negative = false;
      if (c === 45) {
        negative = true;
        c = text.charCodeAt(++pos);
      }
      let n = 0;
      const digitsFrom = pos;
      if (c === 48) {
        c = text.charCodeAt(++pos);
      } else if (c >= 49 && c <= 57) {
        do {
          n = n * 10 + (c - 48);
          c = text.charCodeAt(++pos);
        } while (c >= 48 && c <= 57);
      } else {
        fail(pos, 'No number after minus sign');
      }
      const digits = pos - digitsFrom;
      let float = false;
      if (c === 46) {
        float = true;
        c = text.charCodeAt(++pos);
        if (!(c >= 48 && c <= 57)) fail(pos, 'Unterminated fractional number');
        do c = text.charCodeAt(++pos); while (c >= 48 && c <= 57);
      }
      if (c === 101 || c === 69) {
        float = true;
        c = text.charCodeAt(++pos);
        if (c === 43 || c === 45) c = text.charCodeAt(++pos);
        if (!(c >= 48 && c <= 57)) fail(pos, 'Exponent part is missing a number');
        do c = text.charCodeAt(++pos); while (c >= 48 && c <= 57);
      }
      if (float) {
        value = new ExactNumber(text.slice(start, pos), 'float');
      } else if (digits <= SAFE_DIGITS) {
        value = negative ? -n : n;
      } else {
        const source = text.slice(start, pos);
        const exact = Number(source);
        value = Number.isSafeInteger(exact) ? exact : new ExactNumber(source, 'integer');
      }
    } else if (c === 91 || c === 123) {
      // Open a container; an empty one is a value at once.
      ++pos;
      let d = text.charCodeAt(pos);
      while (d === 32 || d === 10 || d === 13 || d === 9) d = text.charCodeAt(++pos);
      if (c === 91) {
        if (d === 93) {
          ++pos;
          value = [];
        } else {
          stack.push(container, inArray, key);
          container = [];
          inArray = true;
          continue;
        }
      } else if (d === 125) {
        ++pos;
        value = {};
      } else {
        stack.push(container, inArray, key);
        container = {};
        inArray = false;
        pos = memberName(text, pos);
        key = memberKey;
        continue;
      }
    } else if (c === 116 && text.startsWith('true', pos)) {
      value = true;
      pos += 4;
    } else if (c === 102 && text.startsWith('false', pos)) {
      value = false;
      pos += 5;
    } else if (c === 110 && text.startsWith('null', pos)) {
      value = null;
      pos += 4;
    } else {
      fail(pos, c !== c ? 'Unexpected end' : 'Unexpected token');
    }

    // Put the value into its container; a closed container is in turn a value of the next.
    for (;;) {
      if (container === null) {
        while (pos < text.length) {
          const d = text.charCodeAt(pos);
          if (d !== 32 && d !== 10 && d !== 13 && d !== 9) {
            fail(pos, 'Unexpected non-whitespace character after JSON');
          }
          ++pos;
        }
        return value;
      }
      if (inArray) {
        container.push(value);
      } else if (key === '__proto__') {
        // A member named __proto__ is a member like any other, as JSON.parse makes it.
        Object.defineProperty(container, key,
          { value, writable: true, enumerable: true, configurable: true });
      } else {
        container[key] = value;
      }
      let d = text.charCodeAt(pos);
      while (d === 32 || d === 10 || d === 13 || d === 9) d = text.charCodeAt(++pos);
      ++pos;
      if (d === 44) {
        if (!inArray) {
          pos = memberName(text, pos);
          key = memberKey;
        }
        break;
      }
      if (d !== (inArray ? 93 : 125)) {
        fail(pos - 1, inArray ? 'Expected \',\' or \']\' after array element'
          : 'Expected \',\' or \'}\' after property value');
      }
      value = container;
      key = stack.pop();
      inArray = stack.pop();
      container = stack.pop();
    }
  }
}

// Reads `"name":` from `pos` on (blanks around both allowed): sets memberKey and returns the
// position after the colon.
let memberKey = '';
function memberName(text, pos) {
  let c = text.charCodeAt(pos);
  while (c === 32 || c === 10 || c === 13 || c === 9) c = text.charCodeAt(++pos);
  if (c !== 34) fail(pos, 'Expected property name');
  const start = pos + 1;
  const end = text.indexOf('"', start);
  if (end < 0) fail(pos, 'Unterminated string');
  let plain = true; // names are short: a look at each character is cheap
  for (let i = start; i < end; ++i) {
    if (text.charCodeAt(i) === 92) {
      plain = false;
      break;
    }
  }
  if (plain) {
    memberKey = text.slice(start, end);
    pos = end + 1;
  } else {
    memberKey = escapedString(text, start);
    pos = stringEnd;
  }
  c = text.charCodeAt(pos);
  while (c === 32 || c === 10 || c === 13 || c === 9) c = text.charCodeAt(++pos);
  if (c !== 58) fail(pos, 'Expected \':\' after property name');
  return pos + 1;
}

// The JSON text of `value`, as JSON.stringify(value, null, indent) writes it, with ExactNumbers
// written as their source text. `indent` is a number of spaces (0: compact).
export function stringifyJson(value, indent = 0) {
  const parts = [];
  const step = ' '.repeat(indent);
  const write = (v, inset) => {
    if (v === null || v === undefined || typeof v === 'function' || typeof v === 'symbol') {
      parts.push('null');
      return;
    }
    switch (typeof v) {
      case 'string': parts.push(JSON.stringify(v)); return;
      case 'number': parts.push(Number.isFinite(v) ? String(v) : 'null'); return;
      case 'boolean': parts.push(v ? 'true' : 'false'); return;
      case 'bigint': parts.push(v.toString()); return;
      default: break;
    }
    if (v instanceof ExactNumber) {
      parts.push(v.text);
      return;
    }
    const inner = inset + step;
    const open = indent ? '\n' + inner : '';
    const close = indent ? '\n' + inset : '';
    const comma = indent ? ',\n' + inner : ',';
    if (Array.isArray(v)) {
      if (v.length === 0) {
        parts.push('[]');
        return;
      }
      parts.push('[' + open);
      for (let i = 0; i < v.length; ++i) {
        if (i > 0) parts.push(comma);
        write(v[i], inner);
      }
      parts.push(close + ']');
      return;
    }
    const keys = Object.keys(v).filter((k) => v[k] !== undefined && typeof v[k] !== 'function');
    if (keys.length === 0) {
      parts.push('{}');
      return;
    }
    parts.push('{' + open);
    keys.forEach((k, i) => {
      if (i > 0) parts.push(comma);
      parts.push(JSON.stringify(k) + (indent ? ': ' : ':'));
      write(v[k], inner);
    });
    parts.push(close + '}');
  };
  write(value, '');
  return parts.join('');
}
