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

function fail(text, at, what) {
  throw new SyntaxError(`${what} in JSON at position ${at}`);
}

// The value of a JSON text, as JSON.parse would give it but with the numbers described above.
// Throws a SyntaxError for text that is not one JSON value.
export function parseJson(text) {
  let pos = 0;
  let backslash = -1; // the next "\" at or after some point already passed, or text.length

  const space = () => {
    for (;;) {
      const c = text.charCodeAt(pos);
      if (c === 32 || c === 10 || c === 13 || c === 9) ++pos;
      else return;
    }
  };

  const string = () => {
    const start = ++pos; // after the opening quote
    const end = text.indexOf('"', start);
    if (end < 0) fail(text, start - 1, 'Unterminated string');
    if (backslash < start) {
      backslash = text.indexOf('\\', start);
      if (backslash < 0) backslash = text.length;
    }
    if (backslash > end) {
      pos = end + 1;
      return text.slice(start, end);
    }
    // Escapes: decode piece by piece.
    let out = '';
    let from = start;
    let at = start;
    for (;;) {
      const c = text.charCodeAt(at);
      if (Number.isNaN(c)) fail(text, start - 1, 'Unterminated string');
      if (c === 34) break;
      if (c !== 92) {
        ++at;
        continue;
      }
      out += text.slice(from, at);
      const e = text.charCodeAt(at + 1);
      switch (e) {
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
          if (!/^[0-9A-Fa-f]{4}$/.test(hex)) fail(text, at, 'Bad Unicode escape');
          out += String.fromCharCode(parseInt(hex, 16));
          at += 4;
          break;
        }
        default: fail(text, at, 'Bad escaped character');
      }
      at += 2;
      from = at;
    }
    out += text.slice(from, at);
    pos = at + 1;
    backslash = -1;
    return out;
  };

  const number = () => {
    const start = pos;
    let negative = false;
    if (text.charCodeAt(pos) === 45) {
      negative = true;
      ++pos;
    }
    let value = 0;
    const digitsFrom = pos;
    let c = text.charCodeAt(pos);
    if (c === 48) {
      ++pos;
      c = text.charCodeAt(pos);
    } else if (c >= 49 && c <= 57) {
      do {
        value = value * 10 + (c - 48);
        c = text.charCodeAt(++pos);
      } while (c >= 48 && c <= 57);
    } else {
      fail(text, pos, 'No number after minus sign');
    }
    const digits = pos - digitsFrom;
    let float = false;
    if (c === 46) {
      float = true;
      c = text.charCodeAt(++pos);
      if (!(c >= 48 && c <= 57)) fail(text, pos, 'Unterminated fractional number');
      do c = text.charCodeAt(++pos); while (c >= 48 && c <= 57);
    }
    if (c === 101 || c === 69) {
      float = true;
      c = text.charCodeAt(++pos);
      if (c === 43 || c === 45) c = text.charCodeAt(++pos);
      if (!(c >= 48 && c <= 57)) fail(text, pos, 'Exponent part is missing a number');
      do c = text.charCodeAt(++pos); while (c >= 48 && c <= 57);
    }
    if (float) return new ExactNumber(text.slice(start, pos), 'float');
    if (digits <= SAFE_DIGITS) return negative ? -value : value;
    const source = text.slice(start, pos);
    const n = Number(source);
    return Number.isSafeInteger(n) ? n : new ExactNumber(source, 'integer');
  };

  const word = (w, v) => {
    if (!text.startsWith(w, pos)) fail(text, pos, 'Unexpected token');
    pos += w.length;
    return v;
  };

  const value = () => {
    space();
    const c = text.charCodeAt(pos);
    if (c === 34) return string();
    if (c === 91) {
      ++pos;
      const list = [];
      space();
      if (text.charCodeAt(pos) === 93) {
        ++pos;
        return list;
      }
      for (;;) {
        list.push(value());
        space();
        const d = text.charCodeAt(pos++);
        if (d === 44) continue;
        if (d === 93) return list;
        fail(text, pos - 1, 'Expected \',\' or \']\' after array element');
      }
    }
    if (c === 123) {
      ++pos;
      const object = {};
      space();
      if (text.charCodeAt(pos) === 125) {
        ++pos;
        return object;
      }
      for (;;) {
        space();
        if (text.charCodeAt(pos) !== 34) fail(text, pos, 'Expected property name');
        const key = string();
        space();
        if (text.charCodeAt(pos++) !== 58) fail(text, pos - 1, 'Expected \':\' after property name');
        const v = value();
        // A member named __proto__ is a member like any other, as JSON.parse makes it.
        if (key === '__proto__') {
          Object.defineProperty(object, key, { value: v, writable: true, enumerable: true, configurable: true });
        } else {
          object[key] = v;
        }
        space();
        const d = text.charCodeAt(pos++);
        if (d === 44) continue;
        if (d === 125) return object;
        fail(text, pos - 1, 'Expected \',\' or \'}\' after property value');
      }
    }
    if (c === 45 || (c >= 48 && c <= 57)) return number();
    if (c === 116) return word('true', true);
    if (c === 102) return word('false', false);
    if (c === 110) return word('null', null);
    return fail(text, pos, Number.isNaN(c) ? 'Unexpected end' : 'Unexpected token');
  };

  const result = value();
  space();
  if (pos < text.length) fail(text, pos, 'Unexpected non-whitespace character after JSON');
  return result;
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
