// The string-membership shapes.
#include "cypher/bytecode/string_matchers.h"

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::bytecode {
namespace {

void flatten(const ast::Expr& expr, ast::BinaryOperator op, std::vector<const ast::Expr*>& out) {
  if (const auto* b = expr.as<ast::BinaryOp>(); b != nullptr && b->op == op) {
    flatten(*b->left, op, out);
    flatten(*b->right, op, out);
    return;
  }
  if (const auto* c = expr.as<ast::BinaryChain>()) {
    bool all_op = true;
    for (const auto& link : c->rest) all_op = all_op && link.first == op;
    if (all_op) {
      flatten(*c->first, op, out);
      for (const auto& link : c->rest) flatten(link.second, op, out);
      return;
    }
  }
  out.push_back(&expr);
}

// A string literal's text, or a string parameter's current value.
std::optional<std::string> string_value(const ast::Expr& e) {
  if (const auto* lit = e.as<ast::Literal>()) {
    if (lit->kind() != ast::Literal::Kind::String) return std::nullopt;
    return std::get<std::string>(lit->value);
  }
  if (const auto* param = e.as<ast::Parameter>()) {
    std::optional<CypherValue> value = eval::lookup_query_parameter(param->name);
    if (!value || !value->is(ValueKind::String)) return std::nullopt;
    return std::move(value->as_string());
  }
  return std::nullopt;
}

// v.k: the variable and the key.
std::optional<std::pair<std::string_view, std::string_view>> variable_property(const ast::Expr& e) {
  const auto* p = e.as<ast::Property>();
  if (p == nullptr) return std::nullopt;
  const auto* v = p->object->as<ast::Variable>();
  if (v == nullptr) return std::nullopt;
  return std::pair<std::string_view, std::string_view>{v->name, p->key};
}

std::optional<StringPredicateMatch> in_string_list(const ast::In& in) {
  const auto target = variable_property(*in.element);
  const auto* list = in.list->as<ast::ListLiteral>();
  if (!target || list == nullptr) return std::nullopt;
  StringPredicateMatch m{target->first, target->second, {}};
  for (const ast::Expr& element : list->elements) {
    auto s = string_value(element);
    if (!s) return std::nullopt;
    m.values.push_back(std::move(*s));
  }
  return m;
}

}  // namespace

std::vector<const ast::Expr*> flatten_or(const ast::Expr& expr) {
  std::vector<const ast::Expr*> out;
  flatten(expr, ast::BinaryOperator::Or, out);
  return out;
}

std::vector<const ast::Expr*> flatten_and(const ast::Expr& expr) {
  std::vector<const ast::Expr*> out;
  flatten(expr, ast::BinaryOperator::And, out);
  return out;
}

std::optional<StringPredicateMatch> match_string_equality_disjunction(const ast::Expr& expr) {
  const std::vector<const ast::Expr*> disjuncts = flatten_or(expr);
  if (disjuncts.size() < 2) return std::nullopt;
  StringPredicateMatch m;
  for (std::size_t i = 0; i < disjuncts.size(); ++i) {
    const auto* cmp = disjuncts[i]->as<ast::Comparison>();
    if (cmp == nullptr || cmp->chain.size() != 1 ||
        cmp->chain[0].first != ast::ComparisonOperator::Eq) {
      return std::nullopt;
    }
    const auto target = variable_property(*cmp->first);
    if (!target) return std::nullopt;
    if (i == 0) {
      m.variable = target->first;
      m.key = target->second;
    } else if (target->first != m.variable || target->second != m.key) {
      return std::nullopt;
    }
    auto s = string_value(cmp->chain[0].second);
    if (!s) return std::nullopt;
    m.values.push_back(std::move(*s));
  }
  return m;
}

std::optional<StringPredicateMatch> match_negated_in_string_list(const ast::Expr& expr) {
  const auto* u = expr.as<ast::UnaryOp>();
  if (u == nullptr || u->op != ast::UnaryOperator::Not) return std::nullopt;
  const auto* in = u->operand->as<ast::In>();
  if (in == nullptr) return std::nullopt;
  return in_string_list(*in);
}

std::optional<StringPredicateMatch> match_string_in_list(const ast::Expr& expr) {
  const auto* in = expr.as<ast::In>();
  if (in == nullptr) return std::nullopt;
  return in_string_list(*in);
}

}  // namespace lumivale::cypher::bytecode
