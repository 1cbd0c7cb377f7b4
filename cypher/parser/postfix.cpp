// The postfix loop applied to every primary: index and slice, map projection, property access
// with the dotted function names (namespaced, apoc./gds., vector.similarity.), and label tests.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/parser/expression_forms.h"
#include "cypher/parser/label_expression.h"
#include "cypher/parser/parser.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

constexpr std::array<std::string_view, 9> kFunctionNamespaces = {
    "date", "time", "coll", "point", "string", "datetime", "duration", "localtime", "localdatetime",
};

bool is_function_namespace(const std::string& lower) {
  for (std::string_view ns : kFunctionNamespaces) {
    if (lower == ns) return true;
  }
  return false;
}

bool is_run_first_column(const std::string& name) {
  return name == "apoc.cypher.runfirstcolumn" || name == "apoc.cypher.runfirstcolumnsingle" ||
         name == "apoc.cypher.runfirstcolumnmany";
}

[[gnu::noinline]] Expr parse_index_or_slice(Parser& p, Expr subject) {
  p.advance();
  if (p.eat(TokenKind::DotDot)) {
    ast::ExprBox upper = ast::box(parse_expression(p));
    p.expect(TokenKind::RBracket);
    return ast::ListSlice{ast::box(std::move(subject)), nullptr, std::move(upper)};
  }
  ast::ExprBox index = ast::box(parse_expression(p));
  if (p.eat(TokenKind::DotDot)) {
    ast::ExprBox upper;
    if (!p.check(TokenKind::RBracket)) upper = ast::box(parse_expression(p));
    p.expect(TokenKind::RBracket);
    return ast::ListSlice{ast::box(std::move(subject)), std::move(index), std::move(upper)};
  }
  p.expect(TokenKind::RBracket);
  return ast::ListIndex{ast::box(std::move(subject)), std::move(index)};
}

// n:Label... on a variable becomes the label predicate.
[[gnu::noinline]] Expr parse_label_test(Parser& p, const std::string& variable) {
  p.advance();
  const LabelExpression labels = parse_label_expression(p);
  return label_expression_predicate(labels, variable);
}

// `{` after a variable opens a map projection only when its first item has the shape of one.
bool map_projection_follows(const Parser& p, const Expr& subject) {
  if (subject.as<ast::Variable>() == nullptr) return false;
  const TokenKind first = p.peek_kind(1);
  if (first == TokenKind::Dot) return true;
  if (first != TokenKind::Ident) return false;
  const TokenKind second = p.peek_kind(2);
  return second == TokenKind::RBrace || second == TokenKind::Comma || second == TokenKind::Colon;
}

[[gnu::noinline]] Expr parse_map_projection(Parser& p, Expr subject) {
  p.advance();
  ast::MapProjection projection;
  while (true) {
    if (p.eat(TokenKind::Dot)) {
      if (p.eat(TokenKind::Star)) {
        projection.all_properties = true;
      } else {
        projection.properties.push_back(p.expect_name());
      }
    } else {
      std::string key = p.expect_name();
      if (p.eat(TokenKind::Colon)) {
        projection.literal_entries.emplace_back(std::move(key), parse_expression(p));
      } else {
        Expr value = ast::Variable{key};
        projection.literal_entries.emplace_back(std::move(key), std::move(value));
      }
    }
    if (!p.eat(TokenKind::Comma)) break;
  }
  p.expect(TokenKind::RBrace);
  projection.expr = ast::box(std::move(subject));
  return projection;
}

// apoc./gds. calls: after the first key, further `.key` pairs may follow before the `(`.
bool dotted_call_follows(const Parser& p) {
  std::size_t k = 0;
  while (p.peek_kind(k) == TokenKind::Dot) k += 2;
  return p.peek_kind(k) == TokenKind::LParen;
}

Expr make_call(std::string name, std::vector<Expr> args) {
  return ast::FunctionCall{std::move(name), false, std::move(args)};
}

[[gnu::noinline]] Expr parse_dot(Parser& p, Expr subject) {
  p.advance();
  std::string key = p.expect_key_name();
  const auto* variable = subject.as<ast::Variable>();
  if (variable != nullptr) {
    if (p.check(TokenKind::LParen)) {
      const std::string ns = unicode_lower(variable->name);
      if (is_function_namespace(ns)) {
        p.advance();
        return make_call(ns + "." + unicode_lower(key), parse_call_arguments(p));
      }
    }
    const bool apoc = equals_ascii_ci(variable->name, "apoc");
    if ((apoc || equals_ascii_ci(variable->name, "gds")) && dotted_call_follows(p)) {
      std::string name = apoc ? "apoc." : "gds.";
      name += unicode_lower(key);
      while (p.eat(TokenKind::Dot)) {
        name += '.';
        name += unicode_lower(p.expect_key_name());
      }
      p.expect(TokenKind::LParen);
      std::vector<Expr> args = parse_call_arguments(p);
      if (is_run_first_column(name)) return inline_run_first_column(p, name, std::move(args));
      return make_call(std::move(name), std::move(args));
    }
    if (p.check(TokenKind::Dot) && unicode_lower(variable->name) == "vector" &&
        unicode_lower(key) == "similarity") {
      p.advance();
      std::string name = "vector.similarity." + unicode_lower(p.expect_name());
      p.expect(TokenKind::LParen);
      return make_call(std::move(name), parse_call_arguments(p));
    }
  }
  return ast::Property{ast::box(std::move(subject)), std::move(key)};
}

}  // namespace

void apply_postfix_operators(Parser& p, Expr& current) {
  NestingLevels chain(p);
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::LBracket:
        chain.add();
        current = parse_index_or_slice(p, std::move(current));
        break;
      case TokenKind::LBrace:
        if (!map_projection_follows(p, current)) return;
        chain.add();
        current = parse_map_projection(p, std::move(current));
        break;
      case TokenKind::Dot:
        chain.add();
        current = parse_dot(p, std::move(current));
        break;
      case TokenKind::Colon: {
        const auto* variable = current.as<ast::Variable>();
        if (variable == nullptr) return;
        chain.add();
        current = parse_label_test(p, variable->name);
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace lumivale::cypher
