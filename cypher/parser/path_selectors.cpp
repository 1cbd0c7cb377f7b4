// Whole-path forms of a pattern part: path selectors (ANY/ALL SHORTEST, SHORTEST k [GROUPS],
// ANY k), path modes, the shortestPath()/allShortestPaths() wrappers, weighted shortest paths,
// and quantified groups, with the shape each selector requires of the element.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cypher/parser/patterns.h"

namespace lumivale::cypher {
namespace {

using Kind = ast::ShortestPathKind;

// A SHORTEST selector read before the element, with the name its shape error uses.
struct Selector {
  Kind kind;
  const char* display;
};

void eat_path_word(Parser& p) {
  const Token& t = p.current().token;
  if (token_is_word(t, "path") || token_is_word(t, "paths")) p.advance();
}

bool at_all(const Parser& p) {
  return p.check(TokenKind::All) || token_is_word(p.current().token, "all");
}

// Reads a selector or ANY k / ANY / ALL before the element. Only the SHORTEST forms are
// returned; ANY sets the part's selector limit instead.
std::optional<Selector> parse_selector(Parser& p, ast::PatternPart& part) {
  const Token& next = p.peek(1);
  if (token_is_word(p.current().token, "shortest") && next.is(TokenKind::Integer)) {
    const std::int64_t k = next.integer();
    p.advance();
    p.advance();
    if (k <= 0) p.fail_here("SHORTEST k requires a positive integer");
    const auto count = static_cast<std::uint64_t>(k);
    if (token_is_word(p.current().token, "group") || token_is_word(p.current().token, "groups")) {
      p.advance();
      return Selector{Kind::counted_groups(count), "SHORTEST k GROUPS"};
    }
    eat_path_word(p);
    return Selector{Kind::counted(count), "SHORTEST k"};
  }
  if (at_all(p)) {
    if (token_is_word(next, "shortest")) {
      p.advance();
      p.advance();
      eat_path_word(p);
      return Selector{Kind::all(), "ALL SHORTEST"};
    }
    if (next.is(TokenKind::LParen)) p.advance();
    return std::nullopt;
  }
  if (token_is_word(p.current().token, "any")) {
    if (token_is_word(next, "shortest")) {
      p.advance();
      p.advance();
      eat_path_word(p);
      return Selector{Kind::single(), "ANY SHORTEST"};
    }
    if (next.is(TokenKind::Integer)) {
      const std::int64_t k = next.integer();
      p.advance();
      p.advance();
      eat_path_word(p);
      if (k <= 0) p.fail_here("ANY k requires a positive integer");
      part.path_selector_limit = static_cast<std::uint64_t>(k);
    } else if (next.is(TokenKind::LParen)) {
      p.advance();
      part.path_selector_limit = 1;
    }
  }
  return std::nullopt;
}

void parse_path_mode(Parser& p, ast::PatternPart& part) {
  if (p.peek_kind(1) != TokenKind::LParen) return;
  const Token& t = p.current().token;
  if (token_is_word(t, "walk")) {
    part.path_mode = ast::PathMode::Walk;
  } else if (token_is_word(t, "trail")) {
    part.path_mode = ast::PathMode::Trail;
  } else if (token_is_word(t, "acyclic")) {
    part.path_mode = ast::PathMode::Acyclic;
  } else {
    return;
  }
  p.advance();
}

// shortestPath( / allShortestPaths(, compared exactly.
std::optional<Kind> parse_wrapper_opening(Parser& p) {
  if (!p.check(TokenKind::Ident) || p.peek_kind(1) != TokenKind::LParen) return std::nullopt;
  const std::string& name = p.current().token.text();
  std::optional<Kind> kind;
  if (name == "shortestPath") {
    kind = Kind::single();
  } else if (name == "allShortestPaths") {
    kind = Kind::all();
  } else {
    return std::nullopt;
  }
  p.advance();
  p.advance();
  return kind;
}

// One step whose relationship has a range.
bool single_variable_step(const ast::PatternElement& e) {
  return e.chain.size() == 1 && e.chain.front().rel.range.has_value();
}

bool is_bare(const ast::NodePattern& n) {
  return !n.variable && n.labels.empty() && n.dynamic_labels.empty() && !n.properties &&
         !n.where_pred;
}

// The shape checks after the element; `wrapper` and `selector` as read before it.
[[gnu::noinline]] void check_part_shape(Parser& p, ast::PatternPart& part,
                                        const std::optional<Kind>& wrapper,
                                        const std::optional<Selector>& selector) {
  const std::vector<ast::PatternChain>& chain = part.element.chain;
  if (wrapper) {
    p.expect(TokenKind::RParen);
    if (chain.size() != 1)
      p.fail_here("shortestPath requires exactly one relationship in the pattern");
    if (!chain.front().rel.range) {
      p.fail_here("shortestPath requires a variable-length relationship (e.g. -[*]->)");
    }
    part.shortest_path = *wrapper;
  } else if (selector) {
    if (!single_variable_step(part.element)) {
      p.fail_here(std::string(selector->display) +
                  " requires a single variable-length or quantified relationship (e.g. "
                  "(a)-[:T]-+(b))");
    }
    part.shortest_path = selector->kind;
  } else if (!chain.empty() && chain.front().rel.wshortest_weight) {
    const ast::RelPattern& rel = chain.front().rel;
    part.weight_property = rel.wshortest_weight;
    part.total_cost_var = rel.wshortest_cost_var;
    if (chain.size() != 1)
      p.fail_here("wShortest requires exactly one relationship in the pattern");
    part.shortest_path = Kind::weighted_single();
  }
}

}  // namespace

void parse_pattern_part_into(Parser& p, ast::PatternPart& part) {
  if (p.check(TokenKind::Ident) && p.peek_kind(1) == TokenKind::Eq) {
    part.variable = p.current().token.text();
    p.advance();
    p.advance();
  }
  const std::optional<Selector> selector = parse_selector(p, part);
  parse_path_mode(p, part);
  const std::optional<Kind> wrapper = parse_wrapper_opening(p);
  if (wrapper && selector) {
    p.fail_here("a path selector can't be combined with shortestPath()/allShortestPaths()");
  }
  parse_pattern_element_into(p, part.element);
  check_part_shape(p, part, wrapper, selector);
}

void parse_quantified_group(Parser& p, ast::PatternElement& element) {
  p.advance();
  // The step and its group are built in place; bare inner nodes are dropped at the end.
  ast::PatternChain& step = element.chain.emplace_back();
  ast::RelPattern& rel = step.rel;
  rel.qpp_group = std::make_unique<ast::QppGroupInner>();
  parse_node_pattern_into(p, rel.qpp_group->start);
  if (!p.relationship_follows()) {
    p.fail_here(
        "a quantified path pattern group must contain a relationship, e.g. ((a)-[:R]->(b)){1,3}");
  }
  parse_rel_pattern_into(p, rel);
  parse_node_pattern_into(p, rel.qpp_group->end);
  if (p.relationship_follows()) {
    p.fail_here(
        "multi-relationship quantified path pattern groups are not supported in the Bolt dialect "
        "yet \u2014 use a single relationship, or the GQL endpoint");
  }
  if (p.check(TokenKind::Where)) {
    p.fail_here(
        "a WHERE after the last node of a quantified path pattern group is not supported \u2014 "
        "put the condition inside a node or relationship pattern of the group, as in "
        "((x)-[:R]->(y WHERE y.p > 0)){1,3}, or in the MATCH's WHERE");
  }
  p.expect(TokenKind::RParen);
  std::optional<ast::HopRange> quantifier = parse_quantifier(p);
  if (!quantifier) {
    p.fail_here(
        "a quantified path pattern group must be followed by a quantifier ({m,n}, +, or *)");
  }
  if (rel.range) {
    p.fail_here("a quantified path pattern group's relationship can't also carry a `*range`");
  }
  rel.range = *quantifier;
  // Bare inner nodes add nothing: the group then means the relationship with a quantifier.
  if (is_bare(rel.qpp_group->start) && is_bare(rel.qpp_group->end)) rel.qpp_group.reset();
  parse_node_pattern_into(p, step.node);
}

}  // namespace lumivale::cypher
