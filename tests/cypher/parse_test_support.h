// Small helpers of the pattern and clause parser tests: parsing a statement, reaching its first
// clauses, and checking tables of refused statements by message, position and kind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher::testing {

inline ast::ParsedStatement parse(const std::string& text) { return parser::parse_query(text); }

inline std::string tree(const std::string& text) { return ast::render(parse(text)); }

inline const ast::RegularQuery& query_of(const ast::ParsedStatement& s) {
  return *s.statement.as<ast::RegularQuery>();
}

// The clauses of the first query part that has any (the final part when no WITH precedes).
inline const std::vector<ast::Clause>& first_clauses(const ast::ParsedStatement& s) {
  const ast::SingleQuery& q = query_of(s).single;
  return q.parts.empty() ? q.final_part.clauses : q.parts.front().clauses;
}

inline const ast::MatchClause& first_match(const ast::ParsedStatement& s) {
  const ast::MatchClause* m = first_clauses(s).front().as_match();
  EXPECT_NE(m, nullptr);
  return *m;
}

inline const ast::PatternPart& first_part(const ast::ParsedStatement& s) {
  return first_match(s).pattern.parts.front();
}

struct ErrorCase {
  std::string text;
  std::size_t position;
  std::string message;
};

// A case failing at the first occurrence of `at` in `text` (an empty `at` means the end).
inline ErrorCase fails(std::string text, const std::string& at, std::string message) {
  const std::size_t position = at.empty() ? text.size() : text.find(at);
  EXPECT_NE(position, std::string::npos) << at << " not in " << text;
  return ErrorCase{std::move(text), position, std::move(message)};
}

// As `fails`, at the last occurrence of `at`.
inline ErrorCase fails_last(std::string text, const std::string& at, std::string message) {
  const std::size_t position = text.rfind(at);
  EXPECT_NE(position, std::string::npos) << at << " not in " << text;
  return ErrorCase{std::move(text), position, std::move(message)};
}

// Each statement fails with exactly this syntax error.
inline void expect_syntax_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    try {
      parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const CypherError& e) {
      EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << c.text;
      EXPECT_EQ(e.message(), c.message) << c.text;
      EXPECT_EQ(e.position(), c.position) << c.text;
    }
  }
}

// The error's whole text form ("semantic error: ...").
inline std::string error_text(const std::string& text) {
  try {
    parse(text);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "parsed";
}

}  // namespace lumivale::cypher::testing
