// Statement entry and query composition. NEXT segments are joined here (the previous RETURN
// becomes a WITH), so no later stage knows NEXT; USE and the CYPHER options are read and dropped.
#include "cypher/parser/statement.h"

#include <string>
#include <string_view>

#include "cypher/parser/clauses.h"
#include "cypher/parser/patterns.h"
#include "cypher/parser/schema_rules.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

bool is_show_statement(const Parser& p) {
  const Token& after = p.peek(2);
  if (is_show_index_type(p.peek(1)) &&
      (after.is(TokenKind::Index) || token_is_word(after, "index") ||
       token_is_word(after, "indexes"))) {
    return true;
  }
  return show_listing_kind(p.peek(1)).has_value();
}

// The schema or administration rule that the leading tokens name, tested in a fixed order;
// nullptr for the query path.
using StatementRule = ast::Statement (*)(Parser&);

StatementRule schema_rule(const Parser& p) {
  const TokenKind current = p.current_kind();
  const Token& next = p.peek(1);
  const bool index_after = p.peek(2).is(TokenKind::Index);
  if (current == TokenKind::Create && token_is_word(next, "edge") && index_after) {
    return parse_create_edge_index;
  }
  if (current == TokenKind::Drop && token_is_word(next, "edge") && index_after) {
    return parse_drop_edge_index;
  }
  if (current == TokenKind::Create && token_is_word(next, "vector") && index_after) {
    return parse_create_vector_index;
  }
  if (current == TokenKind::Create &&
      token_is_upper_word(next, {"TEXT", "RANGE", "POINT", "LOOKUP", "FULLTEXT"}) && index_after) {
    return parse_create_typed_index;
  }
  if (current == TokenKind::Create && next.is(TokenKind::Index)) return parse_create_index;
  if (current == TokenKind::Drop && next.is(TokenKind::Index)) return parse_drop_index;
  if (current == TokenKind::Create && next.is(TokenKind::Constraint)) {
    return parse_create_constraint;
  }
  if (current == TokenKind::Drop && next.is(TokenKind::Constraint)) return parse_drop_constraint;
  if (current == TokenKind::Show && is_show_statement(p)) return parse_show_statement;
  if (token_is_word(p.current().token, "terminate") &&
      show_listing_kind(next) == ast::ShowKind::Transactions) {
    return parse_terminate_transactions;
  }
  if (current == TokenKind::Analyze && next.is(TokenKind::Graph)) return parse_analyze_graph;
  return nullptr;
}

// USE graph.name: read and dropped.
void skip_use_clause(Parser& p) {
  if (!token_is_word(p.current().token, "use") || !p.peek(1).is(TokenKind::Ident)) return;
  p.advance();
  p.expect_name();
  while (p.eat(TokenKind::Dot)) p.expect_name();
}

bool at_next(const Parser& p) { return token_is_word(p.current().token, "next"); }

ast::RegularQuery parse_query(Parser& p) {
  if (p.check(TokenKind::When)) return parse_conditional_query(p, std::nullopt);

  ast::SingleQuery query = parse_single_query(p);
  if (p.check(TokenKind::When)) {
    if (query.final_part.return_clause) {
      p.fail_here("WHEN after RETURN needs NEXT to start a new segment");
    }
    return parse_conditional_query(p, std::move(query));
  }

  while (at_next(p)) {
    p.advance();
    if (p.check(TokenKind::When)) {
      ast::SingleQuery joined = join_next_segment(p, std::move(query), ast::SingleQuery{});
      return parse_conditional_query(p, std::move(joined));
    }
    ast::SingleQuery segment = parse_single_query(p);
    query = join_next_segment(p, std::move(query), std::move(segment));
  }

  ast::RegularQuery result{std::move(query), {}};
  while (p.eat(TokenKind::Union)) {
    const bool all = p.eat(TokenKind::All);
    result.unions.push_back(ast::Union{all, parse_single_query(p)});
    if (at_next(p)) p.fail_here("NEXT combined with UNION segments is not supported yet");
  }
  return result;
}

}  // namespace

void skip_cypher_prefix(Parser& p) {
  if (!token_is_word(p.current().token, "cypher")) return;
  p.advance();
  if (p.check(TokenKind::Integer) || p.check(TokenKind::Float) || p.check(TokenKind::Parameter)) {
    p.advance();
  }
  while (p.check(TokenKind::Ident) && p.peek_kind(1) == TokenKind::Eq) {
    p.advance();
    p.advance();
    if (p.check(TokenKind::Integer) || p.check(TokenKind::Float) || p.check(TokenKind::Ident)) {
      p.advance();
    }
  }
}

ast::SingleQuery join_next_segment(const Parser& p, ast::SingleQuery previous,
                                   ast::SingleQuery next) {
  if (!previous.final_part.return_clause) {
    p.fail_at(0, "NEXT requires the previous segment to end with RETURN");
  }
  ast::ReturnClause& ret = *previous.final_part.return_clause;
  ast::WithClause with{ret.distinct,        std::move(ret.items), std::move(ret.order_by),
                       std::move(ret.skip), std::move(ret.limit), std::nullopt};
  ast::SingleQuery joined;
  joined.parts = std::move(previous.parts);
  joined.parts.push_back(ast::QueryPart{std::move(previous.final_part.clauses), std::move(with)});
  for (ast::QueryPart& part : next.parts) joined.parts.push_back(std::move(part));
  joined.final_part = std::move(next.final_part);
  return joined;
}

ast::ParsedStatement parse_statement(Parser& p) {
  skip_cypher_prefix(p);
  ast::StatementMode mode = ast::StatementMode::Run;
  if (p.eat(TokenKind::Explain)) {
    mode = ast::StatementMode::Explain;
  } else if (p.eat(TokenKind::Profile)) {
    mode = ast::StatementMode::Profile;
  }
  skip_cypher_prefix(p);
  skip_use_clause(p);

  const StatementRule rule = schema_rule(p);
  ast::ParsedStatement parsed{rule ? rule(p) : ast::Statement{parse_query(p)}, mode};

  p.eat(TokenKind::Semicolon);
  if (!p.check(TokenKind::Eof)) {
    p.fail_here("unexpected token after query: " + token_text(p.current().token));
  }
  return parsed;
}

}  // namespace lumivale::cypher
