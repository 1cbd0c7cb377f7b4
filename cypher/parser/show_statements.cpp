// SHOW listings (indexes, constraints, functions, procedures, transactions, settings) with their
// optional YIELD, WHERE and RETURN, and ANALYZE GRAPH. SHOW <type> INDEXES becomes a filter on
// the listing's `type` column, parked in the parser's pending_filter while the clauses are read.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/parser/clauses.h"
#include "cypher/parser/schema_rules.h"
#include "cypher/parser/statement.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

// type = 'W' for the upper-cased type word W.
ast::Expr build_type_filter(std::string type_word) {
  std::vector<std::pair<ast::ComparisonOperator, ast::Expr>> chain;
  chain.emplace_back(ast::ComparisonOperator::Eq,
                     ast::Expr(ast::Literal::string(std::move(type_word))));
  return ast::Expr(
      ast::Comparison{std::make_unique<ast::Expr>(ast::Variable{"type"}), std::move(chain)});
}

ast::Statement plain_listing(ast::ShowKind kind) {
  switch (kind) {
    case ast::ShowKind::Indexes:
      return {ast::ShowIndexes{}};
    case ast::ShowKind::Constraints:
      return {ast::ShowConstraints{}};
    case ast::ShowKind::Functions:
      return {ast::ShowFunctions{}};
    case ast::ShowKind::Procedures:
      return {ast::ShowProcedures{}};
    case ast::ShowKind::Transactions:
      return {ast::ShowTransactions{}};
    case ast::ShowKind::Settings:
      break;
  }
  return {ast::ShowSettings{}};
}

// name [AS alias]: the listing's column by name.
ast::ProjectionItem parse_show_yield_item(Parser& p) {
  std::string name = p.expect_key_name();
  std::optional<std::string> alias;
  if (p.eat(TokenKind::As)) alias = p.expect_name();
  ast::Expr column(ast::Variable{name});
  return ast::ProjectionItem{std::move(column), std::move(alias), std::move(name)};
}

// After YIELD: * or names, then WHERE, ORDER BY, SKIP and LIMIT, each at most once, any order.
ast::WithClause parse_show_yield(Parser& p) {
  ast::WithClause yield;
  if (p.eat(TokenKind::Star)) {
    yield.items = ast::ProjectionItems::star();
  } else {
    std::vector<ast::ProjectionItem> items;
    do {
      items.push_back(parse_show_yield_item(p));
    } while (p.eat(TokenKind::Comma));
    yield.items = ast::ProjectionItems::list(std::move(items));
  }
  while (true) {
    if (!yield.where_clause && p.eat(TokenKind::Where)) {
      yield.where_clause = parse_expression(p);
    } else if (!yield.order_by && p.check(TokenKind::Order)) {
      yield.order_by = parse_order_by(p);
    } else if (!yield.skip && p.eat(TokenKind::Skip)) {
      yield.skip = parse_expression(p);
    } else if (!yield.limit && p.eat(TokenKind::Limit)) {
      yield.limit = parse_expression(p);
    } else {
      return yield;  // a repeated clause is left for the end check
    }
  }
}

// The clauses after the SHOW words.
ast::Statement parse_show_clauses(Parser& p, ast::ShowKind kind) {
  ast::ShowQuery show;
  show.kind = kind;
  if (p.eat(TokenKind::Yield)) {
    show.yield_clause = parse_show_yield(p);
  } else if (p.eat(TokenKind::Where)) {
    show.where_clause = parse_expression(p);
  } else if (!p.check(TokenKind::Return) && !p.pending_filter) {
    return plain_listing(kind);
  }
  if (p.check(TokenKind::Return)) show.return_clause = parse_return_clause(p);
  show.type_filter = std::exchange(p.pending_filter, std::nullopt);
  return {std::move(show)};
}

}  // namespace

bool is_show_index_type(const Token& word) {
  return word.is(TokenKind::All) ||
         token_is_upper_word(word, {"TEXT", "RANGE", "POINT", "VECTOR", "LOOKUP", "FULLTEXT"});
}

std::optional<ast::ShowKind> show_listing_kind(const Token& word) {
  if (word.is(TokenKind::Index)) return ast::ShowKind::Indexes;
  if (word.is(TokenKind::Constraint)) return ast::ShowKind::Constraints;
  if (!word.is(TokenKind::Ident)) return std::nullopt;
  struct Word {
    std::string_view text;
    ast::ShowKind kind;
  };
  static constexpr Word kWords[] = {
      {"INDEX", ast::ShowKind::Indexes},
      {"INDEXES", ast::ShowKind::Indexes},
      {"CONSTRAINT", ast::ShowKind::Constraints},
      {"CONSTRAINTS", ast::ShowKind::Constraints},
      {"FUNCTION", ast::ShowKind::Functions},
      {"FUNCTIONS", ast::ShowKind::Functions},
      {"PROCEDURE", ast::ShowKind::Procedures},
      {"PROCEDURES", ast::ShowKind::Procedures},
      {"TX", ast::ShowKind::Transactions},
      {"TRANSACTION", ast::ShowKind::Transactions},
      {"TRANSACTIONS", ast::ShowKind::Transactions},
      {"SETTING", ast::ShowKind::Settings},
      {"SETTINGS", ast::ShowKind::Settings},
  };
  const std::string upper = unicode_upper(word.text());
  for (const Word& w : kWords) {
    if (upper == w.text) return w.kind;
  }
  return std::nullopt;
}

ast::Statement parse_show_statement(Parser& p) {
  p.expect(TokenKind::Show);
  const Token& word = p.current().token;
  p.advance();
  if (is_show_index_type(word)) {
    p.advance();  // INDEX or INDEXES
    if (word.is(TokenKind::All)) {
      p.pending_filter.reset();
    } else {
      p.pending_filter = build_type_filter(unicode_upper(word.text()));
    }
    return parse_show_clauses(p, ast::ShowKind::Indexes);
  }
  return parse_show_clauses(p, show_listing_kind(word).value_or(ast::ShowKind::Indexes));
}

ast::Statement parse_terminate_transactions(Parser& p) {
  p.advance();  // TERMINATE
  p.advance();  // TRANSACTION, TRANSACTIONS or TX
  std::vector<ast::Expr> ids;
  do {
    ids.push_back(parse_expression(p));
  } while (p.eat(TokenKind::Comma));
  return {ast::ShowTransactions{std::move(ids)}};
}

ast::Statement parse_analyze_graph(Parser& p) {
  p.expect(TokenKind::Analyze);
  p.expect(TokenKind::Graph);
  ast::AnalyzeGraph analyze;
  if (token_is_upper_word(p.current().token, {"LABEL"})) {
    p.advance();
    do {
      analyze.labels.push_back(p.expect_name());
    } while (p.eat(TokenKind::Comma));
  }
  return {std::move(analyze)};
}

}  // namespace lumivale::cypher
