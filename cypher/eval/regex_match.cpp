// Regular-expression matching through a per-thread cache, and the type predicate.
#include "cypher/eval/regex_match.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::eval {
namespace {

constexpr std::size_t kRegexCacheKeep = 256;

using RegexCache =
    std::unordered_map<std::string, std::unique_ptr<re2::RE2>, frame::NameHash, std::equal_to<>>;
thread_local RegexCache t_regex_cache;

// The compiled form of `text`, from the cache or compiled now; nullptr plus the engine's message
// when refused (nothing is cached then).
const re2::RE2* compile_cached(std::string_view text, std::string& error) {
  if (auto it = t_regex_cache.find(text); it != t_regex_cache.end()) return it->second.get();
  re2::RE2::Options options;
  options.set_log_errors(false);
  const std::string rewritten = rewrite_named_groups(text);
  auto re = std::make_unique<re2::RE2>(rewritten, options);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  const re2::RE2* raw = re.get();
  t_regex_cache.emplace(std::string(text), std::move(re));
  return raw;
}

}  // namespace

std::string rewrite_named_groups(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 4);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == '(' && pattern.substr(i, 3) == "(?<" && i + 3 < pattern.size() &&
        pattern[i + 3] != '=' && pattern[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

bool regex_match(std::string_view pattern, std::string_view subject) {
  // Matching the pattern as compiled with both ends anchored is what "^(?:" + pattern + ")$"
  // means for every pattern that compiles on its own, and it keeps a pattern such as "a)|(b" from
  // escaping the wrapper. It also lets =~ share compiled entries with cached_regex.
  std::string error;
  const re2::RE2* re = compile_cached(pattern, error);
  if (re == nullptr) throw CypherError::type("invalid regex: " + error);
  return re2::RE2::FullMatch(re2::StringPiece(subject.data(), subject.size()), *re);
}

const re2::RE2& cached_regex(std::string_view pattern) {
  std::string error;
  const re2::RE2* re = compile_cached(pattern, error);
  if (re == nullptr) throw CypherError::semantic("invalid regex: " + error);
  return *re;
}

std::optional<CypherValue> regex_group_map(const re2::RE2& re, std::string_view subject,
                                           std::size_t& position) {
  if (position > subject.size()) return std::nullopt;
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(subject.data(), subject.size()), position, subject.size(),
                re2::RE2::UNANCHORED, found.data(), groups + 1)) {
    position = subject.size() + 1;
    return std::nullopt;
  }
  const re2::StringPiece whole = found[0];
  const auto start = static_cast<std::size_t>(whole.data() - subject.data());
  position = start + whole.size();
  // An empty match would be found again at the same place: step over one character.
  if (whole.empty()) {
    position += position < subject.size() ? decode_utf8(subject, position).length : 1;
  }
  CypherValue::Map matches;
  for (const auto& [name, index] : re.NamedCapturingGroups()) {
    const re2::StringPiece piece = found[static_cast<std::size_t>(index)];
    if (piece.data() == nullptr) continue;  // the group took no part in this match
    matches.emplace(name, CypherValue::string(std::string(piece.data(), piece.size())));
  }
  CypherValue::Map result;
  result.emplace("group", CypherValue::string(std::string(whole.data(), whole.size())));
  result.emplace("matches", CypherValue::map(std::move(matches)));
  return CypherValue::map(std::move(result));
}

std::size_t regex_cache_size() { return t_regex_cache.size(); }

void trim_regex_cache() {
  if (t_regex_cache.size() > kRegexCacheKeep) t_regex_cache.clear();
}

bool str_contains(std::string_view needle, std::string_view haystack) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string_view predicate_type_name(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Bool:
      return "BOOLEAN";
    case ValueKind::Integer:
      return "INTEGER";
    case ValueKind::Float:
      return "FLOAT";
    case ValueKind::String:
      return "STRING";
    case ValueKind::List:
      return "LIST";
    case ValueKind::Map: {
      const auto& m = value.as_map();
      const bool point =
          m.contains("x") && m.contains("y") && m.contains("srid") && m.contains("crs");
      return point ? "POINT" : "MAP";
    }
    case ValueKind::Node:
    case ValueKind::NodeRef:
      return "NODE";
    case ValueKind::Edge:
    case ValueKind::EdgeRef:
      return "RELATIONSHIP";
    case ValueKind::Path:
      return "PATH";
    case ValueKind::Bytes:
      return "BYTEARRAY";
    case ValueKind::Date:
      return "DATE";
    case ValueKind::LocalTime:
      return "LOCAL TIME";
    case ValueKind::Time:
      return "ZONED TIME";
    case ValueKind::LocalDateTime:
      return "LOCAL DATETIME";
    case ValueKind::DateTime:
      return "ZONED DATETIME";
    case ValueKind::Duration:
      return "DURATION";
  }
  return "NULL";
}

namespace {

// White-space runs collapsed to one space, ends trimmed, upper-cased.
std::string normalise_type_text(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid && is_white_space(c.code_point)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      joined.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return unicode_upper(joined);
}

std::string_view trim(std::string_view s) { return trim_white_space(s); }

bool has_named_type(std::string_view value_name, std::string_view outer) {
  struct Alias {
    std::string_view written;
    std::string_view name;
  };
  static constexpr Alias kAliases[] = {
      {"BOOL", "BOOLEAN"},
      {"BOOLEAN", "BOOLEAN"},
      {"INT", "INTEGER"},
      {"INTEGER", "INTEGER"},
      {"SIGNED INTEGER", "INTEGER"},
      {"FLOAT", "FLOAT"},
      {"STRING", "STRING"},
      {"VARCHAR", "STRING"},
      {"MAP", "MAP"},
      {"POINT", "POINT"},
      {"NODE", "NODE"},
      {"VERTEX", "NODE"},
      {"EDGE", "RELATIONSHIP"},
      {"RELATIONSHIP", "RELATIONSHIP"},
      {"PATH", "PATH"},
      {"DATE", "DATE"},
      {"TIME", "ZONED TIME"},
      {"ZONED TIME", "ZONED TIME"},
      {"LOCAL TIME", "LOCAL TIME"},
      {"DATETIME", "ZONED DATETIME"},
      {"ZONED DATETIME", "ZONED DATETIME"},
      {"LOCAL DATETIME", "LOCAL DATETIME"},
      {"DURATION", "DURATION"},
  };
  for (const auto& a : kAliases) {
    if (a.written == outer) return a.name == value_name;
  }
  return false;
}

}  // namespace

bool value_has_type(const CypherValue& value, std::string_view type_text, bool not_null) {
  if (value.is_null()) return !not_null;
  const std::string text = normalise_type_text(type_text);
  std::string_view outer = text;
  std::string_view inner;
  if (auto lt = text.find('<'); lt != std::string::npos) {
    outer = trim(std::string_view(text).substr(0, lt));
    inner = std::string_view(text).substr(lt + 1);
    while (!inner.empty() && inner.back() == '>') inner.remove_suffix(1);
    inner = trim(inner);
  }
  if (outer == "ANY") return true;
  if (outer == "NULL" || outer == "NOTHING") return false;
  if (outer == "LIST" || outer == "ARRAY") {
    if (!value.is(ValueKind::List)) return false;
    if (inner.empty()) return true;
    constexpr std::string_view kNotNull = "NOT NULL";
    std::string_view element_type = inner;
    while (element_type.ends_with(kNotNull)) {
      element_type.remove_suffix(kNotNull.size());
      element_type = trim(element_type);
    }
    for (const auto& item : value.as_list()) {
      if (!value_has_type(item, element_type, false)) return false;
    }
    return true;
  }
  return has_named_type(predicate_type_name(value), outer);
}

}  // namespace lumivale::cypher::eval
