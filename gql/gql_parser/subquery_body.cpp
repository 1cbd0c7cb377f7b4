// The bodies of EXISTS { ... } and CALL { ... }: a pattern-only short form and/or the reading
// clauses, up to the closing brace (left to the caller). A body adds two nesting levels: reading
// one descends through the clause, item and expression readers, which takes about twice the stack
// of any other nesting construct, and the bound is there to keep every nesting within a worker's
// stack.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

// The short form: comma-separated path patterns, which become one plain MATCH clause.
[[gnu::noinline]] Clause read_pattern_list(Parser& p) {
  MatchClause match;
  std::uint64_t start = p.current().start;
  read_path_pattern(p, match.patterns.emplace_back());
  while (p.at(TokenKind::Comma)) {
    p.advance();
    read_path_pattern(p, match.patterns.emplace_back());
  }
  match.span = Span{start, p.previous_end()};
  return Clause{std::move(match)};
}

// One clause of a body, or false at a token that opens none.
[[gnu::noinline]] bool read_body_clause(Parser& p, std::vector<Clause>& clauses) {
  if (!p.at(TokenKind::Keyword)) return false;
  std::string_view k = p.current().text();
  if (k == "match" || (k == "optional" && Parser::is_keyword(p.next(), "match"))) {
    append_clause<MatchClause, parse_match_clause>(p, clauses);
  } else if (k == "with") {
    append_clause<WithClause, parse_with_clause>(p, clauses);
  } else if (k == "unwind") {
    append_clause<UnwindClause, parse_unwind_clause>(p, clauses);
  } else if (k == "for") {
    append_clause<ForClause, parse_for_clause>(p, clauses);
  } else if (k == "filter") {
    append_clause<FilterClause, parse_filter_clause>(p, clauses);
  } else if (k == "let") {
    append_clause<LetClause, parse_let_clause>(p, clauses);
  } else if (k == "call") {
    append_clause<Clause, parse_call>(p, clauses);
  } else if (k == "return") {
    append_clause<ReturnClause, parse_return_clause>(p, clauses);
  } else {
    return false;
  }
  return true;
}

[[noreturn, gnu::noinline, gnu::cold]] void fail_in_body(const Parser& p) {
  if (p.at(TokenKind::Eof)) {
    p.fail_here("unexpected end of input inside `EXISTS { \u2026 }` subquery",
                GqlErrorKind::Incomplete);
  }
  p.fail_found("expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`");
}

[[noreturn, gnu::noinline, gnu::cold]] void fail_empty_body(const Parser& p) {
  p.fail_here("`EXISTS { }` requires at least one clause or a pattern");
}

}  // namespace

QueryBody parse_subquery_body(Parser& p) {
  NestingLevels levels(p);
  levels.add();
  levels.add();
  QueryBody body;
  std::uint64_t start = p.current().start;
  if (p.at(TokenKind::LParen)) body.clauses.push_back(read_pattern_list(p));
  for (;;) {
    if (p.at(TokenKind::RBrace)) break;
    bool returned = p.at_keyword("return");
    if (p.at(TokenKind::Eof) || !read_body_clause(p, body.clauses)) fail_in_body(p);
    if (returned) break;
  }
  if (body.clauses.empty()) fail_empty_body(p);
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
