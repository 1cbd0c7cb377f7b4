// Node and relationship patterns, hop ranges and quantifiers, and the element loop that chains
// them. Label and type expressions that the pattern nodes cannot hold as name lists are lowered
// into the node's or relationship's inline predicate here.
#include "cypher/parser/patterns.h"

#include <cstdint>
#include <string>
#include <utility>

#include "cypher/parser/label_expression.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

constexpr std::int64_t kMaxHopBound = 4294967295;

// A written bound on the current Integer (or too large integer) token, which is consumed. A
// bound that does not fit 32 bits is refused rather than cut to its low bits, which would
// silently turn *4294967296 into zero hops.
std::uint32_t take_bound(Parser& p) {
  const Token& token = p.current().token;
  if (token.is(TokenKind::OverflowInt) || token.integer() > kMaxHopBound) {
    p.fail_here("hop bound out of range: " + std::string(p.source_of(p.current())) +
                " (at most 4294967295)");
  }
  const auto bound = static_cast<std::uint32_t>(token.integer());
  p.advance();
  return bound;
}

bool at_bound(const Parser& p) {
  return p.check(TokenKind::Integer) || p.check(TokenKind::OverflowInt);
}

// `label AND where`, or whichever of the two exists.
ast::ExprBox join_predicates(std::optional<Expr> label, std::optional<Expr> where) {
  if (label && where) {
    return ast::box(ast::BinaryOp{ast::box(std::move(*label)), ast::BinaryOperator::And,
                                  ast::box(std::move(*where))});
  }
  if (label) return ast::box(std::move(*label));
  if (where) return ast::box(std::move(*where));
  return nullptr;
}

// A keyword stands as a variable only where what follows shows that it is one.
bool keyword_variable_follows(const Parser& p, std::initializer_list<TokenKind> followers) {
  if (!is_name_keyword(p.current_kind())) return false;
  const TokenKind next = p.peek_kind(1);
  for (TokenKind k : followers) {
    if (next == k) return true;
  }
  return false;
}

// After `*wShortest`: (a, b | r.weight) and an optional cost variable. Only the weight key is
// kept; the names before it are read and dropped.
void parse_weighted_shortest(Parser& p, ast::RelPattern& rel) {
  p.expect(TokenKind::LParen);
  p.expect_name();
  p.expect(TokenKind::Comma);
  p.expect_name();
  p.expect(TokenKind::Pipe);
  p.expect_name();
  p.expect(TokenKind::Dot);
  rel.wshortest_weight = p.expect_name();
  p.expect(TokenKind::RParen);
  if (p.check(TokenKind::Ident)) {
    rel.wshortest_cost_var = p.current().token.text();
    p.advance();
  }
  rel.range = ast::HopRange{};
}

}  // namespace

bool token_is_word(const Token& token, std::string_view word) {
  return token.is(TokenKind::Ident) && equals_ascii_ci(token.text(), word);
}

ast::Pattern parse_pattern_list(Parser& p) {
  ast::Pattern pattern;
  pattern.parts.push_back(parse_pattern_part(p));
  while (p.eat(TokenKind::Comma)) pattern.parts.push_back(parse_pattern_part(p));
  return pattern;
}

ast::PatternElement parse_pattern_element(Parser& p) {
  ast::PatternElement element;
  element.node = parse_node_pattern(p);
  while (true) {
    if (p.relationship_follows()) {
      ast::RelPattern rel = parse_rel_pattern(p);
      element.chain.push_back(ast::PatternChain{std::move(rel), parse_node_pattern(p)});
    } else if (p.check(TokenKind::LParen) && p.peek_kind(1) == TokenKind::LParen) {
      parse_quantified_group(p, element);
    } else {
      return element;
    }
  }
}

ast::NodePattern parse_node_pattern(Parser& p) {
  p.expect(TokenKind::LParen);
  ast::NodePattern node;
  if (p.check(TokenKind::Ident) ||
      keyword_variable_follows(p, {TokenKind::RParen, TokenKind::LBrace, TokenKind::Colon})) {
    node.variable = p.expect_name();
  }
  std::optional<Expr> label_predicate;
  if (p.eat(TokenKind::Colon)) {
    label_predicate = lower_node_labels(p, parse_label_expression(p), node);
  }
  if (p.check(TokenKind::LBrace)) node.properties = parse_map_literal(p);
  std::optional<Expr> where;
  if (p.eat(TokenKind::Where)) where = parse_expression(p);
  p.expect(TokenKind::RParen);
  node.where_pred = join_predicates(std::move(label_predicate), std::move(where));
  return node;
}

ast::RelPattern parse_rel_pattern(Parser& p) {
  bool leftward = false;
  if (p.eat(TokenKind::Lt)) {
    leftward = true;
    p.expect(TokenKind::Minus);
  } else {
    p.expect(TokenKind::Minus);
  }
  ast::RelPattern rel;
  std::optional<Expr> type_predicate;
  std::optional<Expr> where;
  if (p.eat(TokenKind::LBracket)) {
    if (p.check(TokenKind::Ident) ||
        keyword_variable_follows(p, {TokenKind::RBracket, TokenKind::LBrace, TokenKind::Colon,
                                     TokenKind::Pipe, TokenKind::Star})) {
      rel.variable = p.expect_name();
    }
    if (p.eat(TokenKind::Colon)) {
      type_predicate = lower_rel_types(p, parse_label_expression(p), rel);
    }
    if (p.eat(TokenKind::Star)) {
      if (p.check(TokenKind::Ident) && p.current().token.text() == "wShortest") {
        p.advance();
        parse_weighted_shortest(p, rel);
      } else {
        rel.range = parse_hop_range(p);
      }
    }
    if (p.check(TokenKind::LBrace)) rel.properties = parse_map_literal(p);
    if (p.eat(TokenKind::Where)) where = parse_expression(p);
    p.expect(TokenKind::RBracket);
  }
  p.expect(TokenKind::Minus);
  const bool rightward = p.eat(TokenKind::Gt);
  rel.direction = leftward == rightward ? ast::PatternDirection::Both
                  : rightward           ? ast::PatternDirection::Outgoing
                                        : ast::PatternDirection::Incoming;
  if (std::optional<ast::HopRange> quantifier = parse_quantifier(p)) {
    if (rel.range) p.fail_here("a relationship can't have both a `*range` and a `{quantifier}`");
    rel.range = *quantifier;
  }
  rel.where_pred = join_predicates(std::move(type_predicate), std::move(where));
  return rel;
}

ast::HopRange parse_hop_range(Parser& p) {
  ast::HopRange range;
  if (at_bound(p)) {
    range.min = take_bound(p);
    if (p.eat(TokenKind::DotDot)) {
      if (at_bound(p)) range.max = take_bound(p);
    } else {
      range.max = range.min;
    }
  } else if (p.eat(TokenKind::DotDot)) {
    if (at_bound(p)) range.max = take_bound(p);
  }
  return range;
}

std::optional<ast::HopRange> parse_quantifier(Parser& p) {
  switch (p.current_kind()) {
    case TokenKind::Plus:
      p.advance();
      return ast::HopRange{1, std::nullopt};
    case TokenKind::Star:
      p.advance();
      return ast::HopRange{0, std::nullopt};
    case TokenKind::LBrace: {
      p.advance();
      ast::HopRange range;
      if (at_bound(p)) range.min = take_bound(p);
      if (p.eat(TokenKind::Comma)) {
        if (at_bound(p)) range.max = take_bound(p);
        if (!range.min) range.min = 0;
      } else {
        range.max = range.min;
      }
      p.expect(TokenKind::RBrace);
      return range;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace lumivale::cypher
