// MATCH and OPTIONAL MATCH: match mode, the pattern list, USING hints, and WHERE and vector
// SEARCH in either order. Hints and SEARCH are recorded as written; whether their variables and
// indexes exist is decided later.
#include <string>
#include <utility>

#include "cypher/parser/clauses.h"
#include "cypher/parser/patterns.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

// TEXT, RANGE or POINT before INDEX in a hint: the index kind is not recorded.
bool at_index_kind_word(const Parser& p) {
  if (!p.check(TokenKind::Ident) || p.peek_kind(1) != TokenKind::Index) return false;
  const std::string& text = p.current().token.text();
  if (text.size() > 16) return false;
  const std::string upper = unicode_upper(text);
  return upper == "TEXT" || upper == "RANGE" || upper == "POINT";
}

// One hint after USING; JOIN hints are read and dropped.
[[gnu::noinline]] void parse_hint(Parser& p, std::vector<ast::MatchHint>& hints) {
  if (at_index_kind_word(p)) p.advance();
  if (p.eat(TokenKind::Index)) {
    if (token_is_word(p.current().token, "seek")) p.advance();
    ast::MatchHint hint;
    hint.kind = ast::MatchHint::Kind::Index;
    hint.variable = p.expect_name();
    p.expect(TokenKind::Colon);
    hint.label = p.expect_name();
    p.expect(TokenKind::LParen);
    hint.property = p.expect_name();
    while (p.eat(TokenKind::Comma)) p.expect_name();
    p.expect(TokenKind::RParen);
    hints.push_back(std::move(hint));
  } else if (p.eat(TokenKind::Scan)) {
    ast::MatchHint hint;
    hint.kind = ast::MatchHint::Kind::Scan;
    hint.variable = p.expect_name();
    p.expect(TokenKind::Colon);
    hint.label = p.expect_name();
    hints.push_back(std::move(hint));
  } else if (token_is_word(p.current().token, "join")) {
    p.advance();
    p.expect(TokenKind::On);
    p.expect_name();
    while (p.eat(TokenKind::Comma)) p.expect_name();
  } else {
    p.fail_here("USING must be followed by INDEX, SCAN, or JOIN, got " +
                token_text(p.current().token));
  }
}

// SEARCH binding IN (VECTOR INDEX name FOR vector [WHERE filter] LIMIT n) [SCORE AS alias]
[[gnu::noinline]] void parse_search(Parser& p, std::optional<ast::SearchClause>& out) {
  p.advance();
  std::string binding = p.expect_name();
  p.expect(TokenKind::In);
  p.expect(TokenKind::LParen);
  if (!token_is_word(p.current().token, "vector")) {
    p.fail_here("expected VECTOR INDEX in SEARCH clause");
  }
  p.advance();
  p.expect(TokenKind::Index);
  std::string index_name = p.expect_name();
  p.expect(TokenKind::For);
  ast::Expr query_vector = parse_expression(p);
  std::optional<ast::Expr> index_where;
  if (p.eat(TokenKind::Where)) index_where = parse_expression(p);
  p.expect(TokenKind::Limit);
  ast::Expr limit = parse_expression(p);
  p.expect(TokenKind::RParen);
  std::optional<std::string> score_alias;
  if (token_is_word(p.current().token, "score")) {
    p.advance();
    p.expect(TokenKind::As);
    score_alias = p.expect_name();
  }
  out.emplace(ast::SearchClause{std::move(binding), std::move(index_name), std::move(query_vector),
                                std::move(index_where), std::move(limit), std::move(score_alias)});
}

// REPEATABLE ELEMENTS makes every trail a walk; DIFFERENT RELATIONSHIPS is the default.
bool parse_match_mode(Parser& p) {
  const Token& next = p.peek(1);
  if (token_is_word(p.current().token, "repeatable") && token_is_word(next, "elements")) {
    p.advance();
    p.advance();
    return true;
  }
  if (token_is_word(p.current().token, "different") && token_is_word(next, "relationships")) {
    p.advance();
    p.advance();
  }
  return false;
}

[[gnu::noinline]] void join_where(std::optional<ast::Expr>& where, ast::Expr next) {
  where = ast::BinaryOp{ast::box(std::move(*where)), ast::BinaryOperator::And,
                        ast::box(std::move(next))};
}

// WHERE joins onto an earlier predicate (one before a SEARCH) with AND.
[[gnu::noinline]] void parse_where(Parser& p, std::optional<ast::Expr>& where) {
  p.advance();
  if (!where) {
    where = parse_expression(p);
  } else {
    join_where(where, parse_expression(p));
  }
}

// Everything after MATCH, filled into the clause in place.
void parse_match_body(Parser& p, ast::MatchClause& match) {
  const bool repeatable = parse_match_mode(p);
  match.pattern = parse_pattern_list(p);
  if (repeatable) {
    for (ast::PatternPart& part : match.pattern.parts) {
      if (part.path_mode == ast::PathMode::Trail) part.path_mode = ast::PathMode::Walk;
    }
  }
  while (p.eat(TokenKind::Using)) parse_hint(p, match.hints);

  bool after_where = false;
  while (true) {
    if (p.check(TokenKind::Where)) {
      if (after_where) p.fail_here("multiple WHERE clauses on a single MATCH");
      parse_where(p, match.where_clause);
      after_where = true;
    } else if (!match.search && token_is_word(p.current().token, "search")) {
      parse_search(p, match.search);
      after_where = false;
    } else {
      return;
    }
  }
}

}  // namespace

ast::MatchClause& append_empty_match(std::vector<ast::Clause>& clauses, bool optional) {
  clauses.push_back(ast::Clause::match(ast::MatchClause{}, optional));
  return *clauses.back().as_match();
}

void parse_match_clause_into(Parser& p, std::vector<ast::Clause>& clauses) {
  const bool optional = p.eat(TokenKind::Optional);
  p.expect(TokenKind::Match);
  parse_match_body(p, append_empty_match(clauses, optional));
}

}  // namespace lumivale::cypher
