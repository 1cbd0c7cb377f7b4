// Graph patterns: MATCH with its path mode and selector, path patterns with their leading and
// chained quantified groups, node and edge patterns, and inline property maps. Groups, node and
// edge bodies and property maps each add a nesting level. Forms the path grammar leaves out but
// users write (a quantifier after an edge, a node right after a quantified group, more path after
// a leading group) are refused by name rather than left to fail as a stray token.
#include <limits>
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

constexpr const char* kQuantifiedEdge =
    "quantified edges are not supported — write the bounds inside the edge's brackets, as in "
    "`-[:K*1..3]->`";
constexpr const char* kNodeAfterGroup =
    "a node pattern directly after a quantified group is not supported — follow the group "
    "with an edge, or end the path pattern with it";
constexpr const char* kAfterLeadingGroup =
    "a path pattern that opens with a quantified group must end with it — start the pattern "
    "with a node, as in `(s)((a)-->(b)){1,3}-->(t)`";

bool is_identifier(const Token& t) {
  return t.kind == TokenKind::Ident || t.kind == TokenKind::DelimitedIdent;
}

bool at_edge_start(const Parser& p) { return p.at(TokenKind::Minus) || p.at(TokenKind::LeftArrow); }

bool at_double_paren(const Parser& p) {
  return p.at(TokenKind::LParen) && p.next().kind == TokenKind::LParen;
}

bool ends_with_group(const std::vector<PathElement>& chain) {
  return !chain.empty() && std::holds_alternative<path_element::Group>(chain.back().node);
}

// At a single `(` right after a quantified group: refuses the node pattern it opens, spanning it.
[[noreturn, gnu::noinline]] void refuse_node_after_group(Parser& p) {
  const std::uint64_t start = p.current().start;
  parse_node_pattern(p);
  p.fail_at(start, p.previous_end(), kNodeAfterGroup, GqlErrorKind::Unsupported);
}

// A group quantifier written after an edge's closing token, refused spanning the quantifier.
// Anything that reads as no quantifier is left in place for the node reader.
void refuse_edge_quantifier(Parser& p) {
  const std::uint64_t start = p.current().start;
  if (parse_path_quantifier(p)) {
    p.fail_at(start, p.previous_end(), kQuantifiedEdge, GqlErrorKind::Unsupported);
  }
}

// ---- Path modes and selectors ----

std::optional<PathMode> read_path_mode(Parser& p) {
  if (!p.at(TokenKind::Keyword)) return std::nullopt;
  std::string_view k = p.current().text();
  PathMode mode;
  if (k == "walk") {
    mode = PathMode::Walk;
  } else if (k == "trail") {
    mode = PathMode::Trail;
  } else if (k == "acyclic") {
    mode = PathMode::Acyclic;
  } else if (k == "repeatable" && Parser::is_keyword(p.next(), "elements")) {
    p.advance();
    mode = PathMode::Walk;
  } else if (k == "different" && Parser::is_keyword(p.next(), "relationships")) {
    p.advance();
    mode = PathMode::Trail;
  } else {
    return std::nullopt;
  }
  p.advance();
  return mode;
}

void skip_path_word(Parser& p) {
  if (p.at_keyword("path") || p.at_keyword("paths")) p.advance();
}

// The count token of ANY k and SHORTEST k (the current token, an Integer), range-checked.
std::uint32_t read_count(Parser& p, std::string_view too_large) {
  std::int64_t n = p.current().integer();
  if (n > kMaxU32) p.fail_here(std::string(too_large));
  p.advance();
  return static_cast<std::uint32_t>(n);
}

std::optional<PathSelector> read_path_selector(Parser& p) {
  using K = PathSelector::Kind;
  if (!p.at(TokenKind::Keyword)) return std::nullopt;
  std::string_view k = p.current().text();
  const Token& after = p.next();
  if (k == "any") {
    if (after.kind == TokenKind::Integer) {
      p.advance();
      return PathSelector{K::AnyN, read_count(p, "ANY count must fit in u32")};
    }
    if (after.kind == TokenKind::LParen) {
      p.advance();
      return PathSelector{K::Any, 0};
    }
    if (Parser::is_keyword(after, "shortest")) {
      p.advance();
      p.advance();
      skip_path_word(p);
      return PathSelector{K::AnyShortest, 0};
    }
    return std::nullopt;
  }
  if (k == "all") {
    if (!Parser::is_keyword(after, "shortest")) return std::nullopt;
    p.advance();
    p.advance();
    skip_path_word(p);
    return PathSelector{K::AllShortest, 0};
  }
  if (k != "shortest") return std::nullopt;
  p.advance();
  std::optional<std::uint32_t> count;
  if (p.at(TokenKind::Integer)) count = read_count(p, "shortest-path count must fit in u32");
  bool groups = false;
  if (p.at_keyword("group") || p.at_keyword("groups")) {
    p.advance();
    groups = true;
  }
  skip_path_word(p);
  if (groups && !count) {
    // Spans the last word consumed: GROUP(S), or the PATH(S) after it.
    const Token& last = p.previous();
    p.fail_at(last.start, last.end, "`SHORTEST GROUPS` requires an integer count");
  }
  if (!count) return PathSelector{K::Shortest, 0};
  return PathSelector{groups ? K::ShortestGroups : K::ShortestN, *count};
}

// ---- Path patterns ----

// An edge and the node it leads to, read into a new element of `chain`.
[[gnu::noinline]] void append_step(Parser& p, std::vector<PathElement>& chain) {
  std::uint64_t start = p.current().start;
  auto& step = chain.emplace_back().node.emplace<path_element::Step>();
  step.edge = parse_edge_pattern(p);
  refuse_edge_quantifier(p);
  step.node = parse_node_pattern(p);
  step.span = Span{start, p.previous_end()};
}

void read_steps(Parser& p, std::vector<PathElement>& chain) {
  while (at_edge_start(p)) append_step(p, chain);
}

// A leading `((...))`: dissolves into its inner pattern without a quantifier, and becomes an
// empty start node followed by one Group with one.
[[gnu::noinline]] void read_leading_group(Parser& p, PathPattern& out, std::uint64_t start) {
  NestingGuard guard(p);
  p.advance();  // the first `(`; the second opens the inner start node
  Box<PathPattern> inner(PathPattern{});
  inner->start = parse_node_pattern(p);
  read_steps(p, inner->chain);
  if (p.at_keyword("where")) {
    p.advance();
    inner->inner_where = parse_expression(p);
  }
  p.expect_token(TokenKind::RParen, "expected `)` to close parenthesised path pattern");
  std::optional<PathQuantifier> quantifier = parse_path_quantifier(p);
  Span span{start, p.previous_end()};
  inner->span = span;
  if (!quantifier) {
    inner->variable = std::move(out.variable);
    out = std::move(*inner);
    return;
  }
  out.start.span = Span{start, start};
  out.chain.push_back(PathElement{path_element::Group{std::move(inner), *quantifier, span}});
  out.span = span;
}

// A `((...)){q}` after the first node, with an optional WHERE after the inner steps (which the
// lowering refuses by name). Gives up (restoring the position exactly and reporting nothing) when
// the inner start node fails, when no `)` follows the inner steps and WHERE, or when no
// quantifier follows; a failing inner step or WHERE predicate is the pattern's error. The
// nesting bound is never given up on.
[[gnu::noinline]] bool try_chain_group(Parser& p, std::vector<PathElement>& chain) {
  NestingGuard guard(p);
  const std::size_t saved = p.index();
  const std::uint64_t start = p.current().start;
  p.advance();
  Box<PathPattern> inner(PathPattern{});
  try {
    inner->start = parse_node_pattern(p);
  } catch (const GqlFailure& failure) {
    if (failure.error().message == kNestingMessage) throw;
    p.restore(saved);
    return false;
  }
  read_steps(p, inner->chain);
  if (p.at_keyword("where")) {
    p.advance();
    inner->inner_where = parse_expression(p);
  }
  if (!p.at(TokenKind::RParen)) {
    p.restore(saved);
    return false;
  }
  p.advance();
  std::optional<PathQuantifier> quantifier = parse_path_quantifier(p);
  if (!quantifier) {
    p.restore(saved);
    return false;
  }
  Span span{start, p.previous_end()};
  inner->span = span;
  chain.push_back(PathElement{path_element::Group{std::move(inner), *quantifier, span}});
  return true;
}

// ---- Edges ----

[[gnu::noinline]] EdgeQuantifier read_edge_quantifier(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_token(TokenKind::Star, "expected `*` to open edge quantifier");
  EdgeQuantifier q;
  auto bound = [&p]() -> std::uint32_t {
    std::int64_t n = p.current().integer();
    p.advance();
    if (n > kMaxU32) {
      p.fail_here("edge quantifier bound " + std::to_string(n) + " out of range (0..=" +
                  std::to_string(kMaxU32) + ")");
    }
    return static_cast<std::uint32_t>(n);
  };
  if (p.at(TokenKind::Integer)) {
    std::uint32_t n = bound();
    q.min = n;
    q.max = n;
  }
  if (p.at(TokenKind::DotDot)) {
    p.advance();
    q.max.reset();
    if (p.at(TokenKind::Integer)) q.max = bound();
  }
  q.span = Span{start, p.previous_end()};
  return q;
}

[[gnu::noinline]] void read_edge_body(Parser& p, EdgePattern& edge) {
  NestingGuard guard(p);
  p.advance();  // `[`
  if (is_identifier(p.current())) edge.variable = p.expect_name();
  if (p.at(TokenKind::Colon)) {
    p.advance();
    edge.label_expr = parse_label_expr(p);
  }
  if (p.at(TokenKind::Star)) edge.quantifier = read_edge_quantifier(p);
  if (p.at(TokenKind::LBrace)) edge.properties = parse_property_map(p);
  p.expect_token(TokenKind::RBracket, "expected `]` to close edge body");
}

}  // namespace

MatchClause parse_match_clause(Parser& p) {
  MatchClause m;
  std::uint64_t start = p.current().start;
  if (p.at_keyword("optional")) {
    p.advance();
    m.optional = true;
  }
  p.expect_keyword("match");
  bool have_mode = false;
  bool have_selector = false;
  for (;;) {
    if (!have_mode) {
      if (std::optional<PathMode> mode = read_path_mode(p)) {
        m.path_mode = *mode;
        have_mode = true;
      }
    }
    if (have_selector) break;
    std::optional<PathSelector> selector = read_path_selector(p);
    if (!selector) break;
    m.path_selector = *selector;
    have_selector = true;
  }
  read_path_pattern(p, m.patterns.emplace_back());
  while (p.at(TokenKind::Comma)) {
    p.advance();
    read_path_pattern(p, m.patterns.emplace_back());
  }
  if (p.at_keyword("where")) {
    p.advance();
    m.where_clause = parse_expression(p);
  }
  m.span = Span{start, p.previous_end()};
  return m;
}

PathPattern parse_path_pattern(Parser& p) {
  PathPattern path;
  read_path_pattern(p, path);
  return path;
}

void read_path_pattern(Parser& p, PathPattern& path) {
  std::uint64_t start = p.current().start;
  if (is_identifier(p.current()) && p.next().kind == TokenKind::Eq) {
    path.variable = p.expect_name();
    p.expect_token(TokenKind::Eq, "expected `=` after path variable name");
  }
  if (at_double_paren(p)) {
    read_leading_group(p, path, start);
    if (ends_with_group(path.chain)) {
      if (at_edge_start(p) || at_double_paren(p)) {
        p.fail_here(kAfterLeadingGroup, GqlErrorKind::Unsupported);
      }
      if (p.at(TokenKind::LParen)) refuse_node_after_group(p);
    }
    return;
  }
  path.start = parse_node_pattern(p);
  for (;;) {
    if (at_double_paren(p)) {
      if (try_chain_group(p, path.chain)) continue;
    } else if (at_edge_start(p)) {
      append_step(p, path.chain);
      continue;
    }
    break;
  }
  if (p.at(TokenKind::LParen) && !at_double_paren(p) && ends_with_group(path.chain)) {
    refuse_node_after_group(p);
  }
  path.span = Span{start, p.previous_end()};
}

std::optional<PathQuantifier> parse_path_quantifier(Parser& p) {
  switch (p.current_kind()) {
    case TokenKind::Plus:
      p.advance();
      return PathQuantifier{1, std::nullopt};
    case TokenKind::Star:
      p.advance();
      return PathQuantifier{0, std::nullopt};
    case TokenKind::Question:
      p.advance();
      return PathQuantifier{0, 1};
    case TokenKind::LBrace:
      break;
    default:
      return std::nullopt;
  }
  const std::size_t saved = p.index();
  p.advance();
  std::optional<std::uint64_t> n;
  std::optional<std::uint64_t> m;
  bool comma = false;
  if (p.at(TokenKind::Integer)) {
    n = static_cast<std::uint64_t>(p.current().integer());
    p.advance();
  }
  if (p.at(TokenKind::Comma)) {
    comma = true;
    p.advance();
    if (p.at(TokenKind::Integer)) {
      m = static_cast<std::uint64_t>(p.current().integer());
      p.advance();
    }
  }
  if (!p.at(TokenKind::RBrace)) {
    p.restore(saved);
    return std::nullopt;
  }
  p.advance();
  if (!comma) return PathQuantifier{n.value_or(0), n.value_or(0)};
  return PathQuantifier{n.value_or(0), m};
}

NodePattern parse_node_pattern(Parser& p) {
  NestingGuard guard(p);
  NodePattern node;
  std::uint64_t start = p.current().start;
  p.expect_token(TokenKind::LParen, "expected `(` to open node pattern");
  if (is_identifier(p.current())) node.variable = p.expect_name();
  if (p.at(TokenKind::Colon)) {
    p.advance();
    node.label_expr = parse_label_expr(p);
  }
  if (p.at(TokenKind::LBrace)) node.properties = parse_property_map(p);
  p.expect_token(TokenKind::RParen, "expected `)` to close node pattern");
  node.span = Span{start, p.previous_end()};
  return node;
}

EdgePattern parse_edge_pattern(Parser& p) {
  EdgePattern edge;
  std::uint64_t start = p.current().start;
  bool incoming = p.at(TokenKind::LeftArrow);
  if (!incoming && !p.at(TokenKind::Minus)) p.fail_here("expected `-` or `<-` starting an edge pattern");
  p.advance();
  if (p.at(TokenKind::LBracket)) read_edge_body(p, edge);
  if (incoming) {
    if (!p.at(TokenKind::Minus)) p.fail_here("expected `-` to close incoming edge pattern");
    edge.direction = EdgeDirection::Incoming;
  } else if (p.at(TokenKind::Arrow)) {
    edge.direction = EdgeDirection::Outgoing;
  } else if (p.at(TokenKind::Minus)) {
    edge.direction = EdgeDirection::Undirected;
  } else {
    p.fail_here("expected `->` or `-` to close edge pattern");
  }
  p.advance();
  edge.span = Span{start, p.previous_end()};
  return edge;
}

PropertyMap parse_property_map(Parser& p) {
  NestingGuard guard(p);
  PropertyMap map;
  std::uint64_t start = p.current().start;
  p.expect_token(TokenKind::LBrace, "expected `{` to open property map");
  if (!p.at(TokenKind::RBrace)) {
    for (;;) {
      std::string key = p.expect_name();
      p.expect_token(TokenKind::Colon, "expected `:` after property key");
      Expr value = parse_expression(p);
      map.entries.emplace_back(std::move(key), std::move(value));
      if (!p.at(TokenKind::Comma)) break;
      p.advance();
    }
  }
  p.expect_token(TokenKind::RBrace, "expected `}` to close property map");
  map.span = Span{start, p.previous_end()};
  return map;
}

}  // namespace lumivale::gql
