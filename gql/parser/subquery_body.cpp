// The bodies of EXISTS { ... } and CALL { ... }: a pattern-only short form and/or the reading
// clauses, up to the closing brace (left to the caller). A body adds one nesting level.
#include <utility>

#include "gql/parser/parser.h"

namespace lumivale::gql {

namespace {

// The short form: comma-separated path patterns, which become one plain MATCH clause.
[[gnu::noinline]] Clause read_pattern_list(Parser& p) {
  MatchClause match;
  std::uint64_t start = p.current().start;
  match.patterns.push_back(parse_path_pattern(p));
  while (p.at(TokenKind::Comma)) {
    p.advance();
    match.patterns.push_back(parse_path_pattern(p));
  }
  match.span = Span{start, p.previous_end()};
  return Clause{std::move(match)};
}

// One clause of a body, or false at a token that opens none.
[[gnu::noinline]] bool read_body_clause(Parser& p, std::vector<Clause>& clauses) {
  if (!p.at(TokenKind::Keyword)) return false;
  std::string_view k = p.current().text();
  if (k == "match" || (k == "optional" && Parser::is_keyword(p.next(), "match"))) {
    clauses.push_back(Clause{parse_match_clause(p)});
  } else if (k == "with") {
    clauses.push_back(Clause{parse_with_clause(p)});
  } else if (k == "unwind") {
    clauses.push_back(Clause{parse_unwind_clause(p)});
  } else if (k == "for") {
    clauses.push_back(Clause{parse_for_clause(p)});
  } else if (k == "filter") {
    clauses.push_back(Clause{parse_filter_clause(p)});
  } else if (k == "let") {
    clauses.push_back(Clause{parse_let_clause(p)});
  } else if (k == "call") {
    clauses.push_back(parse_call(p));
  } else if (k == "return") {
    clauses.push_back(Clause{parse_return_clause(p)});
  } else {
    return false;
  }
  return true;
}

}  // namespace

QueryBody parse_subquery_body(Parser& p) {
  NestingGuard guard(p);
  QueryBody body;
  std::uint64_t start = p.current().start;
  if (p.at(TokenKind::LParen)) body.clauses.push_back(read_pattern_list(p));
  for (;;) {
    if (p.at(TokenKind::RBrace)) break;
    if (p.at(TokenKind::Eof)) {
      p.fail_here("unexpected end of input inside `EXISTS { \u2026 }` subquery",
                  GqlErrorKind::Incomplete);
    }
    bool returned = p.at_keyword("return");
    if (!read_body_clause(p, body.clauses)) {
      p.fail_found("expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`");
    }
    if (returned) break;
  }
  if (body.clauses.empty()) p.fail_here("`EXISTS { }` requires at least one clause or a pattern");
  body.span = Span{start, p.previous_end()};
  return body;
}

bool call_opens_subquery(const Parser& p) {
  const Token& after = p.next();
  if (after.kind == TokenKind::LBrace) return true;
  if (after.kind != TokenKind::LParen) return false;
  std::size_t depth = 0;
  for (std::size_t offset = 1;; ++offset) {
    const Token& t = p.peek(offset);
    if (t.kind == TokenKind::Eof) return false;
    if (t.kind == TokenKind::LParen) {
      ++depth;
    } else if (t.kind == TokenKind::RParen && --depth == 0) {
      return p.peek(offset + 1).kind == TokenKind::LBrace;
    }
  }
}

}  // namespace lumivale::gql
