// The full-text query language: plain words, "+" required and "-" excluded elements, quoted
// phrases, "word*" prefixes and "word~N" fuzzy terms. Every string parses; malformed pieces
// fall back to plain words or to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/fulltext/analyzer.h"

namespace lumivale::core {

struct QueryClause {
  enum class Kind : std::uint8_t { Term, Prefix, Fuzzy, Phrase };

  Kind kind = Kind::Term;
  std::string text;                   // the term, prefix or fuzzy term
  std::uint32_t edit_limit = 0;       // Fuzzy: 1 or 2
  std::vector<AnalyzedToken> tokens;  // Phrase: two or more, with their query positions

  bool operator==(const QueryClause&) const = default;
  static QueryClause term(std::string t) { return {Kind::Term, std::move(t), 0, {}}; }
  static QueryClause prefix(std::string p) { return {Kind::Prefix, std::move(p), 0, {}}; }
  static QueryClause fuzzy(std::string t, std::uint32_t limit) {
    return {Kind::Fuzzy, std::move(t), limit, {}};
  }
  static QueryClause phrase(std::vector<AnalyzedToken> tokens) {
    return {Kind::Phrase, {}, 0, std::move(tokens)};
  }
};

struct ParsedQuery {
  std::vector<QueryClause> should;    // no sign
  std::vector<QueryClause> must;      // "+"
  std::vector<QueryClause> must_not;  // "-"

  bool operator==(const ParsedQuery&) const = default;
};

// Parses `query` with the index's analyzer (phrases and plain words are analysed, prefix and
// fuzzy terms only normalised).
ParsedQuery parse_fulltext_query(std::string_view query, Analyzer analyzer);

}  // namespace lumivale::core
