// The postfix loop applied to every primary: index and slice, map projection, property access
// with the dotted function names (namespaced, apoc./gds., vector.similarity.), and label tests.
// Each operator replaces the current expression in place, which keeps the frames on the path of
// nested arguments small.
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

// Moves `current` into a box, leaving `current` free to take the node that holds the box.
ast::ExprBox take(Expr& current) { return ast::box(std::move(current)); }

[[gnu::noinline]] void apply_index_or_slice(Parser& p, Expr& current) {
  p.advance();
  if (p.eat(TokenKind::DotDot)) {
    ast::ListSlice slice{nullptr, nullptr, ast::box(parse_expression(p))};
    p.expect(TokenKind::RBracket);
    slice.subject = take(current);
    current.node.emplace<ast::ListSlice>(std::move(slice));
    return;
  }
  ast::ExprBox index = ast::box(parse_expression(p));
  if (p.eat(TokenKind::DotDot)) {
    ast::ListSlice slice{nullptr, std::move(index), nullptr};
    if (!p.check(TokenKind::RBracket)) slice.to = ast::box(parse_expression(p));
    p.expect(TokenKind::RBracket);
    slice.subject = take(current);
    current.node.emplace<ast::ListSlice>(std::move(slice));
    return;
  }
  p.expect(TokenKind::RBracket);
  ast::ExprBox subject = take(current);
  current.node.emplace<ast::ListIndex>(ast::ListIndex{std::move(subject), std::move(index)});
}

// n:Label... on a variable becomes the label predicate.
[[gnu::noinline]] void apply_label_test(Parser& p, Expr& current) {
  p.advance();
  const LabelExpression labels = parse_label_expression(p);
  const std::string variable = std::move(current.as<ast::Variable>()->name);
  current = label_expression_predicate(labels, variable);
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

[[gnu::noinline]] void apply_map_projection(Parser& p, Expr& current) {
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
  projection.expr = take(current);
  current.node.emplace<ast::MapProjection>(std::move(projection));
}

// apoc./gds. calls: after the first key, further `.key` pairs may follow before the `(`.
bool dotted_call_follows(const Parser& p) {
  std::size_t k = 0;
  while (p.peek_kind(k) == TokenKind::Dot) k += 2;
  return p.peek_kind(k) == TokenKind::LParen;
}

enum class DotForm { Property, NamespacedCall, FamilyCall, VectorSimilarity };

// Which rule applies after `.key`, with the cursor after the key; for the calls, `name` receives
// the function name read so far.
[[gnu::noinline]] DotForm classify_dot(Parser& p, const Expr& subject, const std::string& key,
                                       std::string& name) {
  const auto* variable = subject.as<ast::Variable>();
  if (variable == nullptr) return DotForm::Property;
  if (p.check(TokenKind::LParen)) {
    const std::string ns = unicode_lower(variable->name);
    if (is_function_namespace(ns)) {
      name = ns + "." + unicode_lower(key);
      return DotForm::NamespacedCall;
    }
  }
  const bool apoc = equals_ascii_ci(variable->name, "apoc");
  if ((apoc || equals_ascii_ci(variable->name, "gds")) && dotted_call_follows(p)) {
    name = apoc ? "apoc." : "gds.";
    name += unicode_lower(key);
    return DotForm::FamilyCall;
  }
  if (p.check(TokenKind::Dot) && unicode_lower(variable->name) == "vector" &&
      unicode_lower(key) == "similarity") {
    return DotForm::VectorSimilarity;
  }
  return DotForm::Property;
}

[[gnu::noinline]] void apply_dot(Parser& p, Expr& current) {
  p.advance();
  std::string key = p.expect_key_name();
  ast::FunctionCall call;
  switch (classify_dot(p, current, key, call.name)) {
    case DotForm::Property: {
      ast::ExprBox object = take(current);
      current.node.emplace<ast::Property>(ast::Property{std::move(object), std::move(key)});
      return;
    }
    case DotForm::NamespacedCall:
      p.advance();
      break;
    case DotForm::FamilyCall:
      while (p.eat(TokenKind::Dot)) {
        call.name += '.';
        call.name += unicode_lower(p.expect_key_name());
      }
      p.expect(TokenKind::LParen);
      break;
    case DotForm::VectorSimilarity:
      p.advance();
      call.name = "vector.similarity." + unicode_lower(p.expect_name());
      p.expect(TokenKind::LParen);
      break;
  }
  call.args = parse_call_arguments(p);
  if (is_run_first_column(call.name)) {
    current = inline_run_first_column(p, call.name, std::move(call.args));
    return;
  }
  current.node.emplace<ast::FunctionCall>(std::move(call));
}

}  // namespace

void apply_postfix_operators(Parser& p, Expr& current) {
  NestingLevels chain(p);
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::LBracket:
        chain.add();
        apply_index_or_slice(p, current);
        break;
      case TokenKind::LBrace:
        if (!map_projection_follows(p, current)) return;
        chain.add();
        apply_map_projection(p, current);
        break;
      case TokenKind::Dot:
        chain.add();
        apply_dot(p, current);
        break;
      case TokenKind::Colon:
        if (current.as<ast::Variable>() == nullptr) return;
        chain.add();
        apply_label_test(p, current);
        break;
      default:
        return;
    }
  }
}

}  // namespace lumivale::cypher
