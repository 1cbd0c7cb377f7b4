// Group extraction, replacement and splitting by regular expressions, position search, cleaning,
// joining and Cypher literal text. Every pattern goes through the thread's cache of compiled
// expressions as written; the successive matches of a text run left to right without overlap,
// and after an empty match the scan moves on by one whole character, never into a UTF-8 sequence.
#include <re2/re2.h>

#include <string>
#include <vector>

#include "cypher/eval/expression_limits.h"
#include "cypher/eval/regex_match.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/text_chars.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/functions/regex.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::ValueKind;
using cypher::functions::replace_matches;

namespace {

using List = CypherValue::List;

// Calls `each(groups)` for every match of `re` in `text`; groups[0] is the whole match.
template <class Each>
void for_each_match(const re2::RE2& re, std::string_view text, Each&& each) {
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
  const re2::StringPiece subject(text.data(), text.size());
  std::size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      return;
    }
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    each(groups);
    if (end > start) {
      pos = end;
    } else if (start >= text.size()) {
      return;
    } else {
      pos = start + decode_utf8(text, start).length;
    }
  }
}

CypherValue piece(re2::StringPiece p) {
  if (p.data() == nullptr) return CypherValue::null();
  return CypherValue::string(std::string(p.data(), p.size()));
}

// The bytes the result holds so far, tested against the memory limit each time they double:
// nested groups copy the same text once per group.
struct HeldBytes {
  std::uint64_t total = 0;
  std::uint64_t next_test = 1 << 20;
  void add(std::uint64_t bytes) {
    total += bytes;
    if (total < next_test) return;
    cypher::eval::reserve_value_bytes(total);
    next_test = total * 2;
  }
};

CypherValue regex_groups(std::string_view text, std::string_view pattern) {
  const re2::RE2& re = cypher::eval::cached_regex(pattern);
  List out;
  HeldBytes held;
  for_each_match(re, text, [&](const std::vector<re2::StringPiece>& groups) {
    List match;
    match.reserve(groups.size());
    for (const re2::StringPiece& g : groups) held.add(g.size() + sizeof(CypherValue));
    for (const re2::StringPiece& g : groups) match.push_back(piece(g));
    cypher::eval::before_append(out, 1);
    out.push_back(CypherValue::list(std::move(match)));
  });
  return CypherValue::list(std::move(out));
}

CypherValue regex_groups_by_name(std::string_view text, std::string_view pattern) {
  const re2::RE2& re = cypher::eval::cached_regex(pattern);
  List out;
  std::size_t position = 0;
  while (auto match = cypher::eval::regex_group_map(re, text, position)) {
    cypher::eval::before_append(out, 1);
    out.push_back(std::move(*match));
  }
  return CypherValue::list(std::move(out));
}

// A "$" followed by decimal digits becomes "${digits}", so a numbered reference ends where its
// digits end ("$1st" is group 1, then "st"). A "$$" is kept whole: it stands for one "$", and
// the digits after it stay text.
std::string braced_numbers(std::string_view replacement) {
  std::string out;
  out.reserve(replacement.size() + 8);
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] == '$') {
      out += "$$";
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (c == '$' && end < replacement.size() && replacement[end] >= '0' &&
           replacement[end] <= '9') {
      ++end;
    }
    if (end == i + 1) {
      out += c;
      continue;
    }
    out += "${";
    out.append(replacement.substr(i + 1, end - i - 1));
    out += '}';
    i = end - 1;
  }
  return out;
}

CypherValue replace(std::string_view text, std::string_view pattern,
                    std::span<const CypherValue> args) {
  const CypherValue* r = arg(args, 2);
  const std::string_view replacement =
      r != nullptr && r->is(ValueKind::String) ? std::string_view(r->as_string()) : "";
  const re2::RE2& re = cypher::eval::cached_regex(pattern);
  if (replacement.find('$') == std::string_view::npos) {
    return CypherValue::string(replace_matches(text, re, replacement));
  }
  return CypherValue::string(replace_matches(text, re, braced_numbers(replacement)));
}

CypherValue split(std::string_view text, std::string_view pattern) {
  const re2::RE2& re = cypher::eval::cached_regex(pattern);
  List out;
  std::size_t copied = 0;
  for_each_match(re, text, [&](const std::vector<re2::StringPiece>& groups) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    cypher::eval::before_append(out, 1);
    out.push_back(CypherValue::string(std::string(text.substr(copied, start - copied))));
    copied = start + groups[0].size();
  });
  out.push_back(CypherValue::string(std::string(text.substr(copied))));
  return CypherValue::list(std::move(out));
}

bool matches_at(const std::u32string& text, const std::u32string& lookup, std::size_t at) {
  return text.compare(at, lookup.size(), lookup) == 0;
}

CypherValue index_of(std::string_view text, std::string_view lookup,
                     std::span<const CypherValue> args) {
  const std::u32string t = decode_chars(text);
  const std::u32string l = decode_chars(lookup);
  const std::int64_t from = std::max<std::int64_t>(int_arg(args, 2, 0), 0);
  const auto start = static_cast<std::uint64_t>(from);
  if (l.empty()) return CypherValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(start, t.size())));
  if (start > t.size() || l.size() > t.size() - start) return CypherValue::integer(-1);
  for (std::size_t p = start; p + l.size() <= t.size(); ++p) {
    cypher::eval::count_steps(l.size());
    if (matches_at(t, l, p)) return CypherValue::integer(static_cast<std::int64_t>(p));
  }
  return CypherValue::integer(-1);
}

CypherValue indexes_of(std::string_view text, std::string_view lookup) {
  const std::u32string t = decode_chars(text);
  const std::u32string l = decode_chars(lookup);
  List out;
  if (l.empty() || l.size() > t.size()) return CypherValue::list(std::move(out));
  for (std::size_t p = 0; p + l.size() <= t.size(); ++p) {
    cypher::eval::count_steps(l.size());
    if (matches_at(t, l, p)) {
      cypher::eval::before_append(out, 1);
      out.push_back(CypherValue::integer(static_cast<std::int64_t>(p)));
    }
  }
  return CypherValue::list(std::move(out));
}

std::string clean_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

CypherValue join(std::span<const CypherValue> args) {
  const List* list = list_arg(args, 0);
  if (list == nullptr) return CypherValue::null();
  const CypherValue* d = arg(args, 1);
  const std::string_view delimiter =
      d != nullptr && d->is(ValueKind::String) ? std::string_view(d->as_string()) : "";
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::string element = cypher::functions::graph_functions::value_to_string((*list)[i]);
    cypher::eval::before_append(out, element.size() + delimiter.size());
    if (i > 0) out.append(delimiter);
    out += element;
  }
  return CypherValue::string(std::move(out));
}

void quoted(std::string& out, std::string_view text) {
  out += '\'';
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
}

bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key[0])) return false;
  for (const char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A key that is not a plain identifier goes between backticks, so no key can end the literal.
void write_key(std::string& out, std::string_view key) {
  if (plain_key(key)) {
    out.append(key);
    return;
  }
  out += '`';
  for (const char c : key) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

void to_cypher(std::string& out, const CypherValue& v) {
  cypher::eval::before_append(out, 16);
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case ValueKind::Integer:
      out += std::to_string(v.as_int());
      return;
    case ValueKind::Float: {
      const std::size_t at = out.size();
      cypher::values::fmt_float(out, v.as_float());
      if (out.size() >= at + 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
      return;
    }
    case ValueKind::String:
      quoted(out, v.as_string());
      return;
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const CypherValue& e : v.as_list()) {
        if (!first) out += ',';
        first = false;
        to_cypher(out, e);
      }
      out += ']';
      return;
    }
    case ValueKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.as_map()) {
        if (!first) out += ',';
        first = false;
        write_key(out, key);
        out += ':';
        to_cypher(out, value);
      }
      out += '}';
      return;
    }
    default:
      quoted(out, cypher::values::fmt_value(v));
      return;
  }
}

}  // namespace

CypherValue text_regex(TextRegexOp op, std::span<const CypherValue> args) {
  switch (op) {
    case TextRegexOp::Clean: {
      const auto text = string_arg(args, 0);
      if (!text) return CypherValue::null();
      return CypherValue::string(clean_text(*text));
    }
    case TextRegexOp::Join:
      return join(args);
    case TextRegexOp::ToCypher: {
      std::string out;
      to_cypher(out, arg_or_null(args, 0));
      return CypherValue::string(std::move(out));
    }
    default:
      break;
  }
  if (args.size() < 2 || !args[0].is(ValueKind::String) || !args[1].is(ValueKind::String)) {
    return CypherValue::null();
  }
  const std::string_view text = args[0].as_string();
  const std::string_view second = args[1].as_string();
  switch (op) {
    case TextRegexOp::RegexGroups:
      return regex_groups(text, second);
    case TextRegexOp::RegexGroupsByName:
      return regex_groups_by_name(text, second);
    case TextRegexOp::Replace:
      return replace(text, second, args);
    case TextRegexOp::Split:
      return split(text, second);
    case TextRegexOp::IndexOf:
      return index_of(text, second, args);
    case TextRegexOp::IndexesOf:
      return indexes_of(text, second);
    case TextRegexOp::CompareCleaned:
      return CypherValue::boolean(clean_text(text) == clean_text(second));
    case TextRegexOp::Clean:
    case TextRegexOp::Join:
    case TextRegexOp::ToCypher:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
