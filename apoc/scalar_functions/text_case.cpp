// Case styles, capitalisation, padding and repetition, characters and code points, the byte view,
// slugs and the small %d %f %s formatter. Characters are Unicode scalar values; the case mappings
// and character classes are ICU's (the Unicode Character Database).
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/result_size.h"
#include "apoc/scalar_functions/text_chars.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc::functions {

using cypher::append_utf8;
using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::unicode_lower;
using cypher::unicode_upper;
using cypher::Utf8Char;
using cypher::ValueKind;

namespace {

using List = CypherValue::List;

// Letters (the Alphabetic property) and numbers (Nd, Nl, No); the underscore is neither.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const std::int8_t category = u_charType(cp);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// The full mapping of one character ("ß" upper-cases to "SS").
void append_full_case(std::string& out, char32_t c, bool upper) {
  if (c < 0x80) {
    char b = static_cast<char>(c);
    if (upper && b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (!upper && b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    out += b;
    return;
  }
  out += upper ? unicode_upper(utf8_of(c)) : unicode_lower(utf8_of(c));
}

// The first character of the full mapping, so the text keeps its length.
void append_first_case(std::string& out, char32_t c, bool upper) {
  if (c < 0x80) {
    append_full_case(out, c, upper);
    return;
  }
  const std::string mapped = upper ? unicode_upper(utf8_of(c)) : unicode_lower(utf8_of(c));
  if (mapped.empty()) return;
  out.append(mapped, 0, decode_utf8(mapped, 0).length);
}

std::string first_char_mapped(std::string_view text, bool upper) {
  if (text.empty()) return {};
  const Utf8Char first = decode_utf8(text, 0);
  std::string out;
  if (first.valid) {
    append_full_case(out, first.code_point, upper);
  } else {
    out.append(text.substr(0, first.length));
  }
  out.append(text.substr(first.length));
  return out;
}

std::string capitalize_first(std::string_view text) { return first_char_mapped(text, true); }
std::string decapitalize_first(std::string_view text) { return first_char_mapped(text, false); }

// Every piece between two U+0020 characters mapped, the spaces kept exactly.
std::string each_piece(std::string_view text, std::string (*map)(std::string_view)) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    out += map(text.substr(start, space == std::string_view::npos ? std::string_view::npos
                                                                  : space - start));
    if (space == std::string_view::npos) return out;
    out += ' ';
    start = space + 1;
  }
}

std::string swap_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      append_first_case(out, c.code_point, !is_upper(c.code_point));
    }
    i += c.length;
  }
  return out;
}

// The maximal runs of letters and numbers, as characters.
std::vector<std::u32string> words_of(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (const char32_t c : decode_chars(text)) {
    if (is_word_char(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string encode(const std::u32string& chars) {
  std::string out;
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string camel_case(std::string_view text, bool upper_first) {
  std::string out;
  bool first = true;
  for (const std::u32string& word : words_of(text)) {
    const std::string lower = unicode_lower(encode(word));
    out += first && !upper_first ? lower : capitalize_first(lower);
    first = false;
  }
  return out;
}

std::string snake_words(std::string_view text) {
  std::string out;
  for (const std::u32string& word : words_of(text)) {
    if (!out.empty()) out += '-';
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (i > 0 && is_upper(word[i]) && is_lower(word[i - 1])) out += '-';
      append_first_case(out, word[i], false);
    }
  }
  return out;
}

std::string upper_snake(std::string_view text) {
  std::string words = snake_words(text);
  for (char& c : words) {
    if (c == '-') c = '_';
  }
  return unicode_upper(words);
}

CypherValue pad(std::string_view text, std::span<const CypherValue> args, bool left) {
  const std::int64_t width = std::max<std::int64_t>(int_arg(args, 1, 0), 0);
  const CypherValue* p = arg(args, 2);
  std::string_view fill = " ";
  if (p != nullptr && p->is(ValueKind::String) && !p->as_string().empty()) {
    const std::string& s = p->as_string();
    fill = std::string_view(s).substr(0, decode_utf8(s, 0).length);
  }
  const std::size_t length = char_count(text);
  if (static_cast<std::uint64_t>(width) <= length) return CypherValue::string(std::string(text));
  const std::uint64_t missing = static_cast<std::uint64_t>(width) - length;
  reserve_result(missing, fill.size());
  std::string out;
  out.reserve(missing * fill.size() + text.size());
  if (!left) out.append(text);
  for (std::uint64_t i = 0; i < missing; ++i) out.append(fill);
  if (left) out.append(text);
  return CypherValue::string(std::move(out));
}

CypherValue repeat(std::string_view text, std::span<const CypherValue> args) {
  const std::int64_t count = int_arg(args, 1, 0);
  if (count <= 0 || text.empty()) return CypherValue::string("");
  reserve_result(static_cast<unsigned __int128>(count), text.size());
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * text.size());
  for (std::int64_t i = 0; i < count; ++i) out.append(text);
  return CypherValue::string(std::move(out));
}

// The character at a zero-based character index, or none past the end.
std::optional<char32_t> char_at(std::string_view text, std::uint64_t index) {
  std::size_t i = 0;
  for (std::uint64_t n = 0; i < text.size(); ++n) {
    const Utf8Char c = decode_utf8(text, i);
    if (n == index) return c.code_point;
    i += c.length;
  }
  return std::nullopt;
}

std::string hex_at_least_4(std::uint64_t value) {
  char digits[17];
  const auto end = std::to_chars(digits, digits + 16, value, 16).ptr;
  std::string out(digits, end);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  if (out.size() < 4) out.insert(0, 4 - out.size(), '0');
  return out;
}

std::string slug(std::string_view text, std::string_view delimiter) {
  std::string out;
  bool in_gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid && (c.code_point == '_' || is_word_char(c.code_point))) {
      out.append(text.substr(i, c.length));
      in_gap = false;
    } else if (!in_gap) {
      out.append(delimiter);
      in_gap = true;
    }
    i += c.length;
  }
  return out;
}

void append_fixed6(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
  } else {
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 6);
    out.append(buffer, end.ptr);
  }
}

CypherValue format(std::span<const CypherValue> args) {
  const CypherValue* f = arg(args, 0);
  if (f == nullptr || !f->is(ValueKind::String)) return CypherValue::null();
  const std::string_view text = f->as_string();
  static const List kNone;
  const List* given = list_or_none(args, 1);
  const List& params = given != nullptr ? *given : kNone;
  static const CypherValue kNull;
  std::size_t cursor = 0;
  const auto next = [&]() -> const CypherValue& {
    return cursor < params.size() ? params[cursor++] : (++cursor, kNull);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char directive = text[++i];
    switch (directive) {
      case 'd': {
        // An Integer keeps its own digits; a Float is truncated toward zero.
        const CypherValue& p = next();
        std::int64_t n = 0;
        if (p.is(ValueKind::Integer)) n = p.as_int();
        if (p.is(ValueKind::Float)) n = truncate_saturating(p.as_float());
        out += std::to_string(n);
        break;
      }
      case 'f':
        append_fixed6(out, as_double(next()).value_or(0.0));
        break;
      case 's': {
        const CypherValue& p = next();
        if (p.is(ValueKind::String)) {
          out += p.as_string();
        } else {
          cypher::values::fmt_value(out, p);
        }
        break;
      }
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += directive;
        break;
    }
  }
  return CypherValue::string(std::move(out));
}

}  // namespace

CypherValue text_case(TextCaseOp op, std::span<const CypherValue> args) {
  // The two functions that take a number, not a text, first.
  if (op == TextCaseOp::Code) {
    const CypherValue* v = arg(args, 0);
    if (v == nullptr || !v->is(ValueKind::Integer)) return CypherValue::null();
    const std::int64_t cp = v->as_int();
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return CypherValue::null();
    return CypherValue::string(utf8_of(static_cast<char32_t>(cp)));
  }
  if (op == TextCaseOp::HexValue) {
    const CypherValue* v = arg(args, 0);
    if (v == nullptr || !v->is(ValueKind::Integer)) return CypherValue::null();
    return CypherValue::string(hex_at_least_4(static_cast<std::uint64_t>(v->as_int())));
  }
  if (op == TextCaseOp::Format) return format(args);
  const auto given = string_arg(args, 0);
  if (!given) return CypherValue::null();
  const std::string_view text = *given;
  switch (op) {
    case TextCaseOp::Capitalize:
      return CypherValue::string(capitalize_first(text));
    case TextCaseOp::Decapitalize:
      return CypherValue::string(decapitalize_first(text));
    case TextCaseOp::CapitalizeAll:
      return CypherValue::string(each_piece(text, capitalize_first));
    case TextCaseOp::DecapitalizeAll:
      return CypherValue::string(each_piece(text, decapitalize_first));
    case TextCaseOp::SwapCase:
      return CypherValue::string(swap_case(text));
    case TextCaseOp::CamelCase:
      return CypherValue::string(camel_case(text, false));
    case TextCaseOp::UpperCamelCase:
      return CypherValue::string(camel_case(text, true));
    case TextCaseOp::SnakeCase:
      return CypherValue::string(snake_words(text));
    case TextCaseOp::ToUpperCase:
      return CypherValue::string(upper_snake(text));
    case TextCaseOp::LPad:
      return pad(text, args, true);
    case TextCaseOp::RPad:
      return pad(text, args, false);
    case TextCaseOp::Repeat:
      return repeat(text, args);
    case TextCaseOp::CharAt: {
      const std::int64_t index = int_arg(args, 1, 0);
      if (index < 0) return CypherValue::null();
      const auto c = char_at(text, static_cast<std::uint64_t>(index));
      return c ? CypherValue::integer(static_cast<std::int64_t>(*c)) : CypherValue::null();
    }
    case TextCaseOp::HexCharAt: {
      const std::int64_t index = std::max<std::int64_t>(int_arg(args, 1, 0), 0);
      const auto c = char_at(text, static_cast<std::uint64_t>(index));
      return c ? CypherValue::string(hex_at_least_4(*c)) : CypherValue::null();
    }
    case TextCaseOp::ByteCount:
      return CypherValue::integer(static_cast<std::int64_t>(text.size()));
    case TextCaseOp::Bytes: {
      reserve_result(text.size(), sizeof(CypherValue));
      List out;
      out.reserve(text.size());
      for (const char b : text) out.push_back(CypherValue::integer(static_cast<unsigned char>(b)));
      return CypherValue::list(std::move(out));
    }
    case TextCaseOp::Slug: {
      const CypherValue* d = arg(args, 1);
      return CypherValue::string(
          slug(text, d != nullptr && d->is(ValueKind::String) ? std::string_view(d->as_string())
                                                              : "-"));
    }
    case TextCaseOp::Code:
    case TextCaseOp::HexValue:
    case TextCaseOp::Format:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
