#include "core/graph/fulltext/fulltext_query.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/graph/utf8.h"

namespace lumivale::core {
namespace {

// The edit limit of the text after a word's last "~": empty gives 2; an optional "+" and
// decimal digits fitting 32 bits give the value capped at 2; anything else is no fuzzy query.
std::optional<std::uint32_t> fuzzy_limit(std::string_view s) {
  if (s.empty()) return 2;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 2));
}

void parse_word(std::string_view word, Analyzer analyzer, std::vector<QueryClause>& out) {
  if (!word.empty() && word.back() == '*') {
    if (auto p = normalize_query_term(analyzer, word.substr(0, word.size() - 1))) {
      out.push_back(QueryClause::prefix(std::move(*p)));
    }
    return;
  }
  if (auto tilde = word.rfind('~'); tilde != std::string_view::npos) {
    if (auto limit = fuzzy_limit(word.substr(tilde + 1))) {
      if (auto p = normalize_query_term(analyzer, word.substr(0, tilde))) {
        out.push_back(*limit == 0 ? QueryClause::term(std::move(*p))
                                  : QueryClause::fuzzy(std::move(*p), *limit));
      }
      return;
    }
  }
  for (auto& token : analyze(analyzer, word))
    out.push_back(QueryClause::term(std::move(token.term)));
}

}  // namespace

ParsedQuery parse_fulltext_query(std::string_view query, Analyzer analyzer) {
  ParsedQuery parsed;
  std::size_t pos = 0;
  while (pos < query.size()) {
    std::size_t next = pos;
    if (is_white_space(next_scalar(query, next))) {
      pos = next;
      continue;
    }
    std::vector<QueryClause>* target = &parsed.should;
    if (query[pos] == '-') {
      target = &parsed.must_not;
      ++pos;
    } else if (query[pos] == '+') {
      target = &parsed.must;
      ++pos;
    }
    if (pos < query.size() && query[pos] == '"') {
      std::size_t close = query.find('"', pos + 1);
      std::size_t end = close == std::string_view::npos ? query.size() : close;
      auto tokens = analyze(analyzer, query.substr(pos + 1, end - pos - 1));
      pos = close == std::string_view::npos ? query.size() : close + 1;
      if (tokens.size() == 1) {
        target->push_back(QueryClause::term(std::move(tokens.front().term)));
      } else if (tokens.size() >= 2) {
        target->push_back(QueryClause::phrase(std::move(tokens)));
      }
      continue;
    }
    std::size_t end = pos;
    while (end < query.size()) {
      std::size_t after = end;
      if (is_white_space(next_scalar(query, after))) break;
      end = after;
    }
    parse_word(query.substr(pos, end - pos), analyzer, *target);
    pos = end;
  }
  return parsed;
}

}  // namespace lumivale::core
