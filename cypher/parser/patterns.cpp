// Node and relationship patterns, hop ranges and quantifiers, and the element loop that chains
// them. Label and type expressions that the pattern nodes cannot hold as name lists are lowered
// into the node's or relationship's inline predicate here.
#include "cypher/parser/patterns.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Joins `next` onto the inline predicate in `slot`, the earlier part on the left.
void and_into(ast::ExprBox& slot, Expr next) {
  if (!slot) {
    slot = ast::box(std::move(next));
  } else {
    slot = ast::box(
        ast::BinaryOp{std::move(slot), ast::BinaryOperator::And, ast::box(std::move(next))});
  }
}

// The common forms `:A` and `:A:B` (plain identifiers, nothing else of the label grammar) are
// read directly; they mean exactly what the general parse and lowering would make of them.
// Returns false, consuming nothing, for anything else.
bool take_plain_names(Parser& p, std::vector<std::string>& names, bool chain_with_colon) {
  std::size_t k = 0;
  while (true) {
    if (p.peek_kind(k) != TokenKind::Ident) return false;
    const TokenKind after = p.peek_kind(k + 1);
    if (after == TokenKind::Amp || after == TokenKind::Pipe) return false;
    if (after != TokenKind::Colon) break;
    if (!chain_with_colon) return false;
    k += 2;
  }
  for (std::size_t i = 0; i <= k; i += 2) {
    names.push_back(p.current().token.text());
    p.advance();
    if (i < k) p.advance();
  }
  return true;
}

// The parts of node and relationship patterns that recurse into expressions sit in functions of
// their own, so that only small frames stay on the stack while a nested pattern is parsed.
[[gnu::noinline]] void parse_node_labels(Parser& p, ast::NodePattern& node) {
  if (take_plain_names(p, node.labels, true)) return;
  if (std::optional<Expr> predicate = lower_node_labels(p, parse_label_expression(p), node)) {
    and_into(node.where_pred, std::move(*predicate));
  }
}

[[gnu::noinline]] void parse_rel_types(Parser& p, ast::RelPattern& rel) {
  if (take_plain_names(p, rel.types, false)) return;
  if (std::optional<Expr> predicate = lower_rel_types(p, parse_label_expression(p), rel)) {
    and_into(rel.where_pred, std::move(*predicate));
  }
}

[[gnu::noinline]] void parse_properties(Parser& p, std::optional<Expr>& properties) {
  properties.emplace(parse_map_literal(p));
}

[[gnu::noinline]] void parse_inline_where(Parser& p, ast::ExprBox& where_pred) {
  p.advance();
  and_into(where_pred, parse_expression(p));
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
  do {
    parse_pattern_part_into(p, pattern.parts.emplace_back());
  } while (p.eat(TokenKind::Comma));
  return pattern;
}

void parse_pattern_element_into(Parser& p, ast::PatternElement& element) {
  parse_node_pattern_into(p, element.node);
  while (true) {
    if (p.relationship_follows()) {
      // Built in place: the step lives in `element` while its parts are parsed. Room for two
      // steps at once spares the move of a large step in the common two-hop pattern.
      if (element.chain.empty()) element.chain.reserve(2);
      ast::PatternChain& step = element.chain.emplace_back();
      parse_rel_pattern_into(p, step.rel);
      parse_node_pattern_into(p, step.node);
    } else if (p.check(TokenKind::LParen) && p.peek_kind(1) == TokenKind::LParen) {
      parse_quantified_group(p, element);
    } else {
      return;
    }
  }
}

void parse_node_pattern_into(Parser& p, ast::NodePattern& node) {
  p.expect(TokenKind::LParen);
  if (p.check(TokenKind::Ident) ||
      keyword_variable_follows(p, {TokenKind::RParen, TokenKind::LBrace, TokenKind::Colon})) {
    node.variable = p.expect_name();
  }
  if (p.eat(TokenKind::Colon)) parse_node_labels(p, node);
  if (p.check(TokenKind::LBrace)) parse_properties(p, node.properties);
  if (p.check(TokenKind::Where)) parse_inline_where(p, node.where_pred);
  p.expect(TokenKind::RParen);
}

// `[` variable :types *range properties WHERE `]`
[[gnu::noinline]] void parse_rel_details(Parser& p, ast::RelPattern& rel) {
  if (p.check(TokenKind::Ident) ||
      keyword_variable_follows(p, {TokenKind::RBracket, TokenKind::LBrace, TokenKind::Colon,
                                   TokenKind::Pipe, TokenKind::Star})) {
    rel.variable = p.expect_name();
  }
  if (p.eat(TokenKind::Colon)) parse_rel_types(p, rel);
  if (p.eat(TokenKind::Star)) {
    if (p.check(TokenKind::Ident) && p.current().token.text() == "wShortest") {
      p.advance();
      parse_weighted_shortest(p, rel);
    } else {
      rel.range = parse_hop_range(p);
    }
  }
  if (p.check(TokenKind::LBrace)) parse_properties(p, rel.properties);
  if (p.check(TokenKind::Where)) parse_inline_where(p, rel.where_pred);
  p.expect(TokenKind::RBracket);
}

void parse_rel_pattern_into(Parser& p, ast::RelPattern& rel) {
  bool leftward = false;
  if (p.eat(TokenKind::Lt)) {
    leftward = true;
    p.expect(TokenKind::Minus);
  } else {
    p.expect(TokenKind::Minus);
  }
  if (p.eat(TokenKind::LBracket)) parse_rel_details(p, rel);
  p.expect(TokenKind::Minus);
  const bool rightward = p.eat(TokenKind::Gt);
  rel.direction = leftward == rightward ? ast::PatternDirection::Both
                  : rightward           ? ast::PatternDirection::Outgoing
                                        : ast::PatternDirection::Incoming;
  if (std::optional<ast::HopRange> quantifier = parse_quantifier(p)) {
    if (rel.range) p.fail_here("a relationship can't have both a `*range` and a `{quantifier}`");
    rel.range = *quantifier;
  }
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
