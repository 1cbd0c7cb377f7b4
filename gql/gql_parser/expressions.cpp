// The expression grammar from OR down to the primaries and their postfix chain. Every recursive
// construct and every operator of a chain that is built as a tree adds one nesting level, so the
// tree's depth (and with it the stack of every later walk over it) stays bounded; long runs of
// one level's operators are kept flat instead.
#include <utility>
#include <variant>
#include <vector>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

// Stack depth matters here: nested input recurses through every level below, so the functions
// on the descent path keep small frames and leave the operator loops to separate functions.

Expr make_binary(BinaryOp op, Expr lhs, Expr rhs) {
  Span span{lhs.span().start, rhs.span().end};
  return Expr{expr::Binary{op, Box<Expr>(std::move(lhs)), Box<Expr>(std::move(rhs)), span}};
}

namespace {

using NextLevel = Expr (*)(Parser&);

// One level's operator at the cursor, or false when its chain ends here.
using OperatorAt = bool (*)(const Parser&, BinaryOp&);

bool is_comparison(BinaryOp op) { return op >= BinaryOp::Eq && op <= BinaryOp::Gte; }

// The first expr::kChainAfter operators are folded into `left` at once as Binary nodes, one nesting
// level each. A comparison run stays a tree however long (the bound refuses it); any other run
// that goes on is kept flat from there, with no more levels, and becomes one Chain at its end:
// the tree's left spine gives the chain's first links.
[[gnu::noinline]] void extend_chain(Parser& p, Expr& left, OperatorAt op_at, NextLevel next) {
  NestingLevels levels(p);
  std::vector<ChainLink> rest;
  std::size_t operators = 0;
  BinaryOp op;
  while (op_at(p, op)) {
    ++operators;
    const bool tree = operators <= expr::kChainAfter || is_comparison(op);
    if (tree) levels.add();
    p.advance();
    Expr right = next(p);
    if (tree) {
      left = make_binary(op, std::move(left), std::move(right));
    } else {
      rest.push_back(ChainLink{op, std::move(right)});
    }
  }
  if (rest.empty()) return;
  const Span span{left.span().start, rest.back().operand.span().end};
  std::vector<ChainLink> links;
  links.reserve(expr::kChainAfter + rest.size());
  Expr* spine = &left;
  while (links.size() < expr::kChainAfter) {
    auto& b = std::get<expr::Binary>(spine->node);
    links.push_back(ChainLink{b.op, std::move(*b.rhs)});
    spine = &*b.lhs;
  }
  expr::Chain chain{Box<Expr>(std::move(*spine)), {}, span};
  chain.rest.reserve(links.size() + rest.size());
  for (auto it = links.rbegin(); it != links.rend(); ++it) chain.rest.push_back(std::move(*it));
  for (ChainLink& link : rest) chain.rest.push_back(std::move(link));
  left = Expr{std::move(chain)};
}

bool or_at(const Parser& p, BinaryOp& op) {
  op = BinaryOp::Or;
  return p.at_keyword("or");
}
bool xor_at(const Parser& p, BinaryOp& op) {
  op = BinaryOp::Xor;
  return p.at_keyword("xor");
}
bool and_at(const Parser& p, BinaryOp& op) {
  op = BinaryOp::And;
  return p.at_keyword("and");
}

bool comparison_at(const Parser& p, BinaryOp& op) {
  switch (p.current_kind()) {
    case TokenKind::Eq: op = BinaryOp::Eq; return true;
    case TokenKind::LtGt:
    case TokenKind::NotEq: op = BinaryOp::Neq; return true;
    case TokenKind::Lt: op = BinaryOp::Lt; return true;
    case TokenKind::Le: op = BinaryOp::Lte; return true;
    case TokenKind::Gt: op = BinaryOp::Gt; return true;
    case TokenKind::Ge: op = BinaryOp::Gte; return true;
    default: return false;
  }
}

bool additive_at(const Parser& p, BinaryOp& op) {
  switch (p.current_kind()) {
    case TokenKind::Plus: op = BinaryOp::Add; return true;
    case TokenKind::Minus: op = BinaryOp::Sub; return true;
    case TokenKind::ConcatOp: op = BinaryOp::Concat; return true;
    default: return false;
  }
}

bool multiplicative_at(const Parser& p, BinaryOp& op) {
  switch (p.current_kind()) {
    case TokenKind::Star: op = BinaryOp::Mul; return true;
    case TokenKind::Slash: op = BinaryOp::Div; return true;
    case TokenKind::Percent: op = BinaryOp::Mod; return true;
    default: return false;
  }
}


[[gnu::noinline]] Expr parse_not_operator(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.advance();
  Expr operand = parse_not(p);
  Span span{start, operand.span().end};
  return Expr{expr::Unary{UnaryOp::Not, Box<Expr>(std::move(operand)), span}};
}

[[gnu::noinline]] Expr parse_negation(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.advance();
  Expr operand = parse_unary(p);
  Span span{start, operand.span().end};
  return Expr{expr::Unary{UnaryOp::Neg, Box<Expr>(std::move(operand)), span}};
}

[[gnu::noinline]] Expr parse_paren(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.advance();
  Expr inner = parse_expression(p);
  p.expect_token(TokenKind::RParen, "expected `)` to close expression");
  return Expr{expr::Paren{Box<Expr>(std::move(inner)), Span{start, p.previous_end()}}};
}

[[gnu::noinline]] Expr parse_list(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.advance();
  expr::List list;
  if (!p.at(TokenKind::RBracket)) {
    list.items.push_back(parse_expression(p));
    while (p.at(TokenKind::Comma)) {
      p.advance();
      list.items.push_back(parse_expression(p));
    }
  }
  p.expect_token(TokenKind::RBracket, "expected `]` to close list literal");
  list.span = Span{start, p.previous_end()};
  return Expr{std::move(list)};
}

[[gnu::noinline]] Expr parse_map(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.advance();
  expr::Map map;
  if (!p.at(TokenKind::RBrace)) {
    for (;;) {
      std::string key = p.expect_name();
      p.expect_token(TokenKind::Colon, "expected `:` after map key");
      Expr value = parse_expression(p);
      map.entries.emplace_back(std::move(key), std::move(value));
      if (!p.at(TokenKind::Comma)) break;
      p.advance();
    }
  }
  p.expect_token(TokenKind::RBrace, "expected `}` to close map literal");
  map.span = Span{start, p.previous_end()};
  return Expr{std::move(map)};
}

bool is_temporal_literal_keyword(std::string_view k) {
  return k == "date" || k == "time" || k == "datetime" || k == "duration" || k == "local_time" ||
         k == "zoned_time" || k == "local_datetime" || k == "zoned_datetime";
}

bool is_niladic_keyword(std::string_view k) {
  return k == "current_date" || k == "current_time" || k == "current_timestamp" ||
         k == "local_timestamp" || k == "session_user";
}

[[gnu::noinline]] Expr parse_exists(Parser& p) {
  const Token& exists = p.current();
  std::uint64_t start = exists.start;
  if (p.next().kind == TokenKind::LParen) {
    p.advance();
    return parse_call_args(p, "exists", start);
  }
  if (p.next().kind == TokenKind::LBrace) {
    p.advance();
    p.advance();
    QueryBody body = parse_subquery_body(p);
    p.expect_token(TokenKind::RBrace, "expected `}` to close EXISTS subquery body");
    return Expr{expr::ExistsSubquery{Box<QueryBody>(std::move(body)), Span{start, p.previous_end()}}};
  }
  p.fail_here("expected `{` or `(` after `EXISTS`");
}

[[gnu::noinline]] Expr parse_keyword_primary(Parser& p) {
  const Token& t = p.current();
  std::string_view k = t.text();
  Span span{t.start, t.end};
  if (k == "true" || k == "false") {
    p.advance();
    return Expr{expr::BoolLit{k == "true", span}};
  }
  if (k == "null") {
    p.advance();
    return Expr{expr::NullLit{span}};
  }
  if (k == "case") return parse_case(p);
  if (k == "exists") return parse_exists(p);
  const Token& following = p.next();
  if (is_temporal_literal_keyword(k) && following.kind == TokenKind::String) {
    expr::FunctionCall call{std::string(k), false, {}, Span{t.start, following.end}};
    call.args.push_back(
        Expr{expr::StringLit{std::string(following.text()), Span{following.start, following.end}}});
    p.advance();
    p.advance();
    return Expr{std::move(call)};
  }
  if (is_niladic_keyword(k) && following.kind != TokenKind::LParen) {
    p.advance();
    return Expr{expr::FunctionCall{std::string(k), false, {}, span}};
  }
  if (following.kind == TokenKind::LParen) {
    std::string name(k);
    p.advance();
    return parse_call_args(p, std::move(name), span.start);
  }
  p.fail_found("expected an expression");
}

[[gnu::always_inline]] inline Expr read_primary(Parser& p) {
  const Token& t = p.current();
  Span span{t.start, t.end};
  switch (t.kind) {
    case TokenKind::Integer:
      p.advance();
      return Expr{expr::IntegerLit{t.integer(), span}};
    case TokenKind::Float:
      p.advance();
      return Expr{expr::FloatLit{t.floating(), span}};
    case TokenKind::String: {
      std::string value(t.text());
      p.advance();
      return Expr{expr::StringLit{std::move(value), span}};
    }
    case TokenKind::Ident:
    case TokenKind::DelimitedIdent: {
      std::string name(t.text());
      p.advance();
      if (p.at(TokenKind::LParen)) return parse_call_args(p, std::move(name), span.start);
      return Expr{expr::Variable{std::move(name), span}};
    }
    case TokenKind::Param:
    case TokenKind::DelimitedParam: {
      std::string name(t.text());
      p.advance();
      return Expr{expr::Parameter{std::move(name), span}};
    }
    case TokenKind::LParen:
      return parse_paren(p);
    case TokenKind::LBracket:
      return parse_list(p);
    case TokenKind::LBrace:
      return parse_map(p);
    case TokenKind::Keyword:
      return parse_keyword_primary(p);
    default:
      p.fail_found("expected an expression");
  }
}

[[gnu::noinline]] void extend_postfix(Parser& p, Expr& base) {
  NestingLevels chain(p);
  for (;;) {
    if (p.at(TokenKind::LBracket)) {
      chain.add();
      p.advance();
      Expr index = parse_expression(p);
      p.expect_token(TokenKind::RBracket, "expected `]` to close index expression");
      Span span{base.span().start, p.previous_end()};
      base = Expr{expr::Index{Box<Expr>(std::move(base)), Box<Expr>(std::move(index)), span}};
    } else if (p.at(TokenKind::Dot)) {
      chain.add();
      p.advance();
      std::string name = p.expect_name();
      Span span{base.span().start, p.previous_end()};
      base = Expr{expr::Property{Box<Expr>(std::move(base)), std::move(name), span}};
    } else {
      return;
    }
  }
}

// The levels from XOR down to the primaries are folded into their caller's frame, so
// that one level of nesting costs a handful of frames: less stack, and a quicker unwinding when
// the nesting bound is hit deep down. The operator loops stay out of line.
template <Expr (*Next)(Parser&), OperatorAt OpAt>
[[gnu::always_inline]] inline Expr chain_level(Parser& p) {
  Expr left = Next(p);
  BinaryOp op;
  if (OpAt(p, op)) extend_chain(p, left, OpAt, Next);
  return left;
}

[[gnu::always_inline]] inline Expr primary_level(Parser& p) {
  Expr base = read_primary(p);
  if (p.at(TokenKind::LBracket) || p.at(TokenKind::Dot)) extend_postfix(p, base);
  return base;
}

[[gnu::always_inline]] inline Expr unary_level(Parser& p) {
  while (p.at(TokenKind::Plus)) p.advance();
  if (p.at(TokenKind::Minus)) return parse_negation(p);
  return primary_level(p);
}

[[gnu::always_inline]] inline Expr multiplicative_level(Parser& p) {
  return chain_level<unary_level, multiplicative_at>(p);
}

[[gnu::always_inline]] inline Expr additive_level(Parser& p) {
  Expr left = chain_level<multiplicative_level, additive_at>(p);
  if (p.at_keyword("is")) left = parse_is_predicates(p, std::move(left));
  return left;
}

[[gnu::always_inline]] inline Expr not_level(Parser& p) {
  if (p.at_keyword("not")) return parse_not_operator(p);
  return chain_level<additive_level, comparison_at>(p);
}

[[gnu::always_inline]] inline Expr and_level(Parser& p) { return chain_level<not_level, and_at>(p); }
[[gnu::always_inline]] inline Expr xor_level(Parser& p) { return chain_level<and_level, xor_at>(p); }

}  // namespace

Expr parse_expression(Parser& p) { return chain_level<xor_level, or_at>(p); }
Expr parse_not(Parser& p) { return not_level(p); }

Expr parse_unary(Parser& p) { return unary_level(p); }
Expr parse_primary(Parser& p) { return primary_level(p); }

ExpressionParse parse_expression_text(std::string_view text) {
  ExpressionParse result;
  TokenizeResult lexed = tokenize_gql(text);
  if (!lexed.ok()) {
    result.errors = std::move(lexed.errors);
    return result;
  }
  Parser p(std::move(lexed.tokens), std::string(text));
  try {
    Expr e = parse_expression(p);
    if (!p.at(TokenKind::Eof)) p.fail_found("expected end of input");
    result.expr = std::move(e);
  } catch (const GqlFailure& failure) {
    result.errors.push_back(failure.error());
  }
  return result;
}

}  // namespace lumivale::gql
