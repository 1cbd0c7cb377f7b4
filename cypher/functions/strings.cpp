// String functions counted in characters. Texts are walked as UTF-8; an invalid byte counts as
// one character, so no position ever falls outside the text.
#include "cypher/functions/strings.h"

#include <cstring>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return 1;
  return decode_utf8(text, pos).length;
}

bool all_strings(std::span<const CypherValue> args) {
  for (const CypherValue& a : args) {
    if (!a.is(ValueKind::String)) return false;
  }
  return true;
}

bool any_null(std::span<const CypherValue> args) {
  for (const CypherValue& a : args) {
    if (a.is_null()) return true;
  }
  return false;
}

CypherValue left_right(std::string_view name, bool left, std::span<const CypherValue> args) {
  if (!args[0].is(ValueKind::String) || !args[1].is(ValueKind::Integer)) {
    if (any_null(args)) return CypherValue::null();
    type_error(std::string(name) + "() requires string and integer");
  }
  const std::int64_t length = args[1].as_int();
  if (length < 0) type_error(std::string(name) + "() length cannot be negative");
  const std::string& text = args[0].as_string();
  const auto n = static_cast<std::uint64_t>(length);
  if (left) return CypherValue::string(text.substr(0, skip_chars(text, 0, n)));
  const std::size_t total = char_count(text);
  if (n >= total) return args[0];
  return CypherValue::string(text.substr(skip_chars(text, 0, total - n)));
}

CypherValue substring(std::span<const CypherValue> args) {
  if (args[0].is_null()) return CypherValue::null();
  if (!args[0].is(ValueKind::String)) type_error("substring() requires a string");
  if (!args[1].is(ValueKind::Integer)) type_error("substring() requires integer start");
  if (args.size() == 3 && !args[2].is(ValueKind::Integer)) {
    type_error("substring() requires integer length");
  }
  const std::string& text = args[0].as_string();
  // A negative start read as unsigned lies beyond every text: the result is empty.
  const auto start = static_cast<std::uint64_t>(args[1].as_int());
  const std::size_t begin = skip_chars(text, 0, start);
  if (args.size() == 2) return CypherValue::string(text.substr(begin));
  if (args[2].as_int() < 0) type_error("substring() length cannot be negative");
  const std::size_t end = skip_chars(text, begin, static_cast<std::uint64_t>(args[2].as_int()));
  return CypherValue::string(text.substr(begin, end - begin));
}

CypherValue replace(std::span<const CypherValue> args) {
  if (!all_strings(args.first(3))) {
    if (any_null(args)) return CypherValue::null();
    type_error("replace() requires string arguments");
  }
  std::uint64_t limit = UINT64_MAX;
  if (args.size() == 4) {
    if (args[3].is_null()) return CypherValue::null();
    if (!args[3].is(ValueKind::Integer) || args[3].as_int() < 0) {
      type_error("replace() limit must be a non-negative integer");
    }
    limit = static_cast<std::uint64_t>(args[3].as_int());
  }
  const std::string& text = args[0].as_string();
  const std::string& search = args[1].as_string();
  const std::string& replacement = args[2].as_string();
  std::string out;
  std::uint64_t done = 0;
  if (search.empty()) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      eval::before_append(out, replacement.size() + 4);
      if (done < limit) out += replacement, ++done;
      const std::size_t len = char_length_at(text, pos);
      out.append(text, pos, len);
      pos += len;
    }
    eval::before_append(out, replacement.size());
    if (done < limit) out += replacement;
    return CypherValue::string(std::move(out));
  }
  std::size_t pos = 0;
  while (done < limit) {
    const std::size_t hit = text.find(search, pos);
    if (hit == std::string::npos) break;
    eval::before_append(out, hit - pos + replacement.size());
    out.append(text, pos, hit - pos);
    out += replacement;
    pos = hit + search.size();
    ++done;
  }
  eval::before_append(out, text.size() - pos);
  out.append(text, pos, std::string::npos);
  return CypherValue::string(std::move(out));
}

CypherValue split(std::span<const CypherValue> args) {
  if (!all_strings(args)) {
    if (any_null(args)) return CypherValue::null();
    type_error("split() requires string arguments");
  }
  const std::string& text = args[0].as_string();
  const std::string& delimiter = args[1].as_string();
  CypherValue::List out;
  if (delimiter.empty()) {
    out.push_back(CypherValue::string(""));
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t len = char_length_at(text, pos);
      eval::before_append(out, 1);
      out.push_back(CypherValue::string(text.substr(pos, len)));
      pos += len;
    }
    out.push_back(CypherValue::string(""));
    return CypherValue::list(std::move(out));
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(delimiter, pos);
    if (hit == std::string::npos) break;
    eval::before_append(out, 1);
    eval::count_steps((hit - pos) >> 8);
    out.push_back(CypherValue::string(text.substr(pos, hit - pos)));
    pos = hit + delimiter.size();
  }
  out.push_back(CypherValue::string(text.substr(pos)));
  return CypherValue::list(std::move(out));
}

CypherValue reverse(const CypherValue& v) {
  if (v.is_null()) return v;
  if (v.is(ValueKind::List)) {
    eval::reserve_value_bytes(v.as_list().size() * sizeof(CypherValue));
    eval::count_steps(v.as_list().size());
    CypherValue::List out(v.as_list().rbegin(), v.as_list().rend());
    return CypherValue::list(std::move(out));
  }
  if (!v.is(ValueKind::String)) type_error("reverse() requires string or list");
  const std::string& text = v.as_string();
  eval::reserve_value_bytes(text.size());
  eval::count_steps(text.size() >> 8);
  std::string out(text.size(), '\0');
  std::size_t write = text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = char_length_at(text, pos);
    write -= len;
    text.copy(out.data() + write, len, pos);
    pos += len;
  }
  return CypherValue::string(std::move(out));
}

CypherValue join(std::span<const CypherValue> args) {
  const CypherValue& list = args[0];
  if (list.is_null()) return list;
  if (!list.is(ValueKind::List)) {
    type_error("string.join() requires a list, got " + std::string(list.type_name()));
  }
  std::string delimiter;
  if (args.size() == 2 && !args[1].is_null()) {
    if (!args[1].is(ValueKind::String)) type_error("string.join() delimiter must be a string");
    delimiter = args[1].as_string();
  }
  std::string out;
  bool first = true;
  for (const CypherValue& e : list.as_list()) {
    if (e.is_null()) continue;
    if (!e.is(ValueKind::String)) {
      type_error("string.join() requires a list of strings, got " + std::string(e.type_name()));
    }
    eval::before_append(out, delimiter.size() + e.as_string().size());
    if (!first) out += delimiter;
    out += e.as_string();
    first = false;
  }
  return CypherValue::string(std::move(out));
}

CypherValue index_of(std::span<const CypherValue> args) {
  if (args[0].is_null() || args[1].is_null()) return CypherValue::null();
  if (!args[0].is(ValueKind::String) || !args[1].is(ValueKind::String)) {
    type_error("string.indexOf() requires string arguments");
  }
  std::uint64_t from = 0;
  if (args.size() == 3 && args[2].is(ValueKind::Integer) && args[2].as_int() > 0) {
    from = static_cast<std::uint64_t>(args[2].as_int());
  }
  const std::string& text = args[0].as_string();
  const std::string& needle = args[1].as_string();
  const std::size_t begin = skip_chars(text, 0, from);
  const std::size_t s = char_count(std::string_view(text).substr(0, begin));
  if (needle.empty()) return CypherValue::integer(static_cast<std::int64_t>(s));
  // Search on character boundaries only, so a match is never counted from inside a character.
  std::size_t count = s;
  for (std::size_t pos = begin; pos < text.size(); ++count) {
    if (text.compare(pos, needle.size(), needle) == 0) {
      return CypherValue::integer(static_cast<std::int64_t>(count));
    }
    pos += char_length_at(text, pos);
  }
  return CypherValue::integer(-1);
}

CypherValue normalize(std::span<const CypherValue> args) {
  const CypherValue& text = args[0];
  if (text.is_null()) return text;
  if (!text.is(ValueKind::String)) {
    type_error("normalize() requires a string, got " + std::string(text.type_name()));
  }
  std::string_view form = "NFC";
  if (args.size() == 2) {
    if (args[1].is_null()) return args[1];
    if (!args[1].is(ValueKind::String)) {
      type_error("normalize() form must be a string, got " + std::string(args[1].type_name()));
    }
    form = args[1].as_string();
  }
  return CypherValue::string(normalize_text(text.as_string(), form));
}

}  // namespace

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether the eight bytes at `pos` are all ASCII (each one character).
bool ascii_word(std::string_view text, std::size_t pos) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + pos, sizeof word);
  return (word & kHighBits) == 0;
}

}  // namespace

std::size_t skip_chars(std::string_view text, std::size_t from, std::uint64_t count) {
  std::size_t pos = from;
  while (count > 0 && pos < text.size()) {
    if (count >= 8 && text.size() - pos >= 8 && ascii_word(text, pos)) {
      pos += 8;
      count -= 8;
      continue;
    }
    pos += char_length_at(text, pos);
    --count;
  }
  return pos;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 8 && ascii_word(text, pos)) {
      pos += 8;
      n += 8;
      continue;
    }
    pos += char_length_at(text, pos);
    ++n;
  }
  return n;
}

CypherValue string_function(std::string_view name, StringOp op, std::span<const CypherValue> args) {
  switch (op) {
    case StringOp::Left:
      return left_right(name, true, args);
    case StringOp::Right:
      return left_right(name, false, args);
    case StringOp::Substring:
      return substring(args);
    case StringOp::Replace:
      return replace(args);
    case StringOp::Split:
      return split(args);
    case StringOp::Reverse:
      return reverse(args[0]);
    case StringOp::Join:
      return join(args);
    case StringOp::IndexOf:
      return index_of(args);
    case StringOp::CharLength: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      if (!v.is(ValueKind::String)) {
        type_error(std::string(name) + "() requires a string, got " + std::string(v.type_name()));
      }
      return CypherValue::integer(static_cast<std::int64_t>(char_count(v.as_string())));
    }
    case StringOp::IsNormalized: {
      if (!args[0].is(ValueKind::String)) return CypherValue::boolean(false);
      std::string_view form = "NFC";
      if (args.size() == 2 && args[1].is(ValueKind::String)) form = args[1].as_string();
      return CypherValue::boolean(normalize_text(args[0].as_string(), form) == args[0].as_string());
    }
    case StringOp::Normalize:
      return normalize(args);
    case StringOp::Trim:
    case StringOp::LTrim:
    case StringOp::RTrim:
    case StringOp::GqlTrim:
    case StringOp::Upper:
    case StringOp::Lower:
      return string_unary_body(op, args[0]);
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
