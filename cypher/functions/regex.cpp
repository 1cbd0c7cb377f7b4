// Regular-expression replacement. The engine bounds its own memory per pattern; a pattern beyond
// that budget is refused like any other invalid pattern. The result is checked against the memory
// limit as it grows, since a long replacement repeated at every match can outgrow the text by far.
#include "cypher/functions/regex.h"

#include <re2/re2.h>

#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/regex_match.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a reference names: a decimal run is a number, anything else a group name; -1 when
// the pattern has no such group.
int group_index(const re2::RE2& re, std::string_view ref) {
  bool digits = !ref.empty();
  for (char c : ref) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    std::size_t start = ref.find_first_not_of('0');
    if (start == std::string_view::npos) return 0;
    if (ref.size() - start > 9) return -1;
    const int n = std::stoi(std::string(ref.substr(start)));
    return n <= re.NumberOfCapturingGroups() ? n : -1;
  }
  const auto& names = re.NamedCapturingGroups();
  auto it = names.find(std::string(ref));
  return it == names.end() ? -1 : it->second;
}

void append_group(std::string& out, const re2::RE2& re, std::span<const re2::StringPiece> groups,
                  std::string_view ref) {
  const int index = group_index(re, ref);
  // A group that took no part in the match has no data and inserts nothing.
  if (index < 0 || groups[static_cast<std::size_t>(index)].data() == nullptr) return;
  const re2::StringPiece g = groups[static_cast<std::size_t>(index)];
  eval::before_append(out, g.size());
  out.append(g.data(), g.size());
}

}  // namespace

void expand_references(std::string& out, std::string_view replacement, const re2::RE2& re,
                       std::span<const re2::StringPiece> groups) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += '$';
        continue;
      }
      append_group(out, re, groups, replacement.substr(i + 2, close - i - 2));
      i = close;
    } else if (is_name_char(next)) {
      std::size_t end = i + 1;
      while (end < replacement.size() && is_name_char(replacement[end])) ++end;
      append_group(out, re, groups, replacement.substr(i + 1, end - i - 1));
      i = end - 1;
    } else {
      out += '$';
    }
  }
}

std::string replace_matches(std::string_view text, const re2::RE2& re,
                            std::string_view replacement) {
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
  const re2::StringPiece subject(text.data(), text.size());
  std::string out;
  std::size_t copied = 0;  // text before this byte is already in `out`
  std::size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      break;
    }
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    eval::before_append(out, start - copied + replacement.size());
    out.append(text.substr(copied, start - copied));
    expand_references(out, replacement, re, groups);
    copied = end;
    if (end > start) {
      pos = end;
      continue;
    }
    // An empty match: step over one character so the scan moves on.
    if (start >= text.size()) break;
    const std::size_t step = decode_utf8(text, start).length;
    out.append(text.substr(start, step));
    copied = start + step;
    pos = copied;
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

CypherValue regex_replace(std::span<const CypherValue> args) {
  bool all_strings = true;
  bool any_null = false;
  for (const CypherValue& a : args) {
    all_strings = all_strings && a.is(ValueKind::String);
    any_null = any_null || a.is_null();
  }
  if (!all_strings) {
    if (any_null) return CypherValue::null();
    throw CypherError::type("string.regexReplace() requires string arguments");
  }
  const std::string& text = args[0].as_string();
  const std::string& replacement = args[2].as_string();
  re2::RE2::Options options;
  options.set_log_errors(false);
  const re2::RE2 re(eval::rewrite_named_groups(args[1].as_string()), options);
  if (!re.ok()) throw CypherError::type("string.regexReplace() invalid regex: " + re.error());

  std::string out = replace_matches(text, re, replacement);
  return CypherValue::string(std::move(out));
}

}  // namespace lumivale::cypher::functions
