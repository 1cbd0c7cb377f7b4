// Compound expressions: map literals, calls by simple name (with the aggregate alias names,
// count(*) and the type words of vector()), quantifiers, reduce and list comprehensions.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/parser/expression_forms.h"
#include "cypher/parser/parser.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

struct Alias {
  std::string_view written;
  std::string_view stored;
};

constexpr std::array<Alias, 5> kFunctionAliases = {{
    {"stdev_pop", "stdevp"},
    {"stdev_samp", "stdev"},
    {"collect_list", "collect"},
    {"percentile_cont", "percentilecont"},
    {"percentile_disc", "percentiledisc"},
}};

constexpr std::array<std::string_view, 10> kVectorTypeWords = {
    "INT8",    "INT16",    "INT32",     "INT64",     "FLOAT32",
    "FLOAT64", "INTEGER8", "INTEGER16", "INTEGER32", "INTEGER64",
};

// vector(v, 3, int8): a bare type word names the element type, not a variable.
[[gnu::noinline]] void rewrite_vector_type_words(std::vector<Expr>& args) {
  for (Expr& arg : args) {
    const auto* variable = arg.as<ast::Variable>();
    if (variable == nullptr) continue;
    std::string upper = unicode_upper(variable->name);
    for (std::string_view word : kVectorTypeWords) {
      if (upper == word) {
        arg = ast::Literal::string(std::move(upper));
        break;
      }
    }
  }
}

}  // namespace

Expr parse_map_literal(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::LBrace);
  ast::MapLiteral map;
  if (p.eat(TokenKind::RBrace)) return map;
  while (true) {
    std::string key = p.expect_name();
    p.expect(TokenKind::Colon);
    map.entries.emplace_back(std::move(key), parse_expression(p));
    if (!p.eat(TokenKind::Comma)) break;
  }
  p.expect(TokenKind::RBrace);
  return map;
}

std::vector<Expr> parse_call_arguments(Parser& p) {
  std::vector<Expr> args;
  if (!p.check(TokenKind::RParen)) {
    args.push_back(parse_expression(p));
    while (p.eat(TokenKind::Comma)) args.push_back(parse_expression(p));
  }
  p.expect(TokenKind::RParen);
  return args;
}

namespace {

// The stored name of a call by simple name: lower case, aliases resolved. Kept out of
// parse_function_call so that its temporaries stay off the recursion path.
[[gnu::noinline]] std::string function_name(Parser& p) {
  std::string name;
  switch (p.current_kind()) {
    case TokenKind::Ident:
      name = unicode_lower(p.current().token.text());
      break;
    case TokenKind::Exists:
      name = "exists";
      break;
    case TokenKind::Count:
      name = "count";
      break;
    default:
      p.fail_here("expected function name, found " + token_text(p.current().token));
  }
  p.advance();
  for (const Alias& alias : kFunctionAliases) {
    if (name == alias.written) return std::string(alias.stored);
  }
  return name;
}

}  // namespace

Expr parse_function_call(Parser& p) {
  NestingGuard level(p);
  ast::FunctionCall call;
  call.name = function_name(p);
  p.expect(TokenKind::LParen);
  call.distinct = p.eat(TokenKind::Distinct);
  if (call.name == "count" && p.eat(TokenKind::Star)) {
    p.expect(TokenKind::RParen);
    return call;
  }
  call.args = parse_call_arguments(p);
  if (call.name == "vector") rewrite_vector_type_words(call.args);
  return call;
}

Expr parse_quantifier_body(Parser& p, ast::QuantifierKind kind) {
  NestingGuard level(p);
  p.expect(TokenKind::LParen);
  ast::QuantifierExpr result{kind, p.expect_name(), nullptr, nullptr};
  p.expect(TokenKind::In);
  result.list_expr = ast::box(parse_expression(p));
  p.expect(TokenKind::Where);
  result.predicate = ast::box(parse_expression(p));
  p.expect(TokenKind::RParen);
  return result;
}

Expr parse_reduce_body(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::LParen);
  ast::Reduce result;
  result.accumulator = p.expect_name();
  p.expect(TokenKind::Eq);
  result.initial = ast::box(parse_expression(p));
  p.expect(TokenKind::Comma);
  result.variable = p.expect_name();
  p.expect(TokenKind::In);
  result.list_expr = ast::box(parse_expression(p));
  p.expect(TokenKind::Pipe);
  result.update_expr = ast::box(parse_expression(p));
  p.expect(TokenKind::RParen);
  return result;
}

Expr parse_list_comprehension(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::LBracket);
  ast::ListComprehension result;
  result.variable = p.expect_name();
  p.expect(TokenKind::In);
  result.list_expr = ast::box(parse_expression(p));
  if (p.eat(TokenKind::Where)) result.filter = ast::box(parse_expression(p));
  if (p.eat(TokenKind::Pipe)) result.map_expr = ast::box(parse_expression(p));
  p.expect(TokenKind::RBracket);
  return result;
}

}  // namespace lumivale::cypher
