// Pattern predicate builders.
#include "cypher/planner/pattern_predicates.h"

#include <stdexcept>

#include "cypher/ast/binary_chain.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"

namespace lumivale::cypher::planner {
namespace {

ast::Expr call(std::string name, std::vector<ast::Expr> args) {
  return ast::FunctionCall{std::move(name), false, std::move(args)};
}

ast::Expr binary(ast::Expr left, ast::BinaryOperator op, ast::Expr right) {
  return ast::BinaryOp{ast::box(std::move(left)), op, ast::box(std::move(right))};
}

}  // namespace

ast::Expr variable_expr(std::string_view name) { return ast::Variable{std::string(name)}; }

ast::Expr property_expr(std::string_view name, std::string_view key) {
  return ast::Property{ast::box(variable_expr(name)), std::string(key)};
}

ast::Expr equals_expr(ast::Expr left, ast::Expr right) {
  ast::Comparison c{ast::box(std::move(left)), {}};
  c.chain.emplace_back(ast::ComparisonOperator::Eq, std::move(right));
  return c;
}

ast::Expr identity_predicate(std::string_view a, std::string_view b) {
  std::vector<ast::Expr> left_args;
  left_args.push_back(variable_expr(a));
  std::vector<ast::Expr> right_args;
  right_args.push_back(variable_expr(b));
  return equals_expr(call("id", std::move(left_args)), call("id", std::move(right_args)));
}

ast::Expr true_expr() { return ast::Literal::boolean(true); }

bool is_true_literal(const ast::Expr& e) {
  const auto* l = e.as<ast::Literal>();
  return l != nullptr && l->kind() == ast::Literal::Kind::Bool && std::get<bool>(l->value);
}

ast::Expr label_predicate(std::string_view name, std::string_view label) {
  return dynamic_label_predicate(name, ast::Literal::string(std::string(label)));
}

ast::Expr dynamic_label_predicate(std::string_view name, ast::Expr label) {
  std::vector<ast::Expr> args;
  args.push_back(variable_expr(name));
  args.push_back(std::move(label));
  return call(std::string(ast::kHasLabelFunction), std::move(args));
}

bool reads_only(const ast::Expr& expr, const std::unordered_set<std::string>& known) {
  ast::NameSet reads;
  ast::expr_dependencies(expr, reads);
  for (const std::string& name : reads) {
    if (!known.contains(name)) return false;
  }
  return true;
}

ast::Expr and_all(std::vector<ast::Expr> parts) {
  if (parts.empty()) return true_expr();
  // A long run (a property map of thousands of keys) is one flat chain, never a tree as deep as
  // its parts that walks over it would follow down the stack.
  std::vector<std::pair<ast::BinaryOperator, ast::Expr>> rest;
  rest.reserve(parts.size() - 1);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    rest.emplace_back(ast::BinaryOperator::And, std::move(parts[i]));
  }
  return ast::join_binary_chain(std::move(parts[0]), std::move(rest));
}

std::pair<ast::Expr, ast::Expr> split_property_map(std::string_view name,
                                                   const ast::Expr& properties) {
  const auto* map = properties.as<ast::MapLiteral>();
  if (map == nullptr) return {true_expr(), true_expr()};
  std::vector<ast::Expr> local;
  std::vector<ast::Expr> deferred;
  for (const auto& [key, value] : map->entries) {
    ast::NameSet reads;
    ast::expr_dependencies(value, reads);
    const bool own = reads.empty() || (reads.size() == 1 && reads.contains(std::string(name)));
    (own ? local : deferred).push_back(equals_expr(property_expr(name, key), value.clone()));
  }
  return {and_all(std::move(local)), and_all(std::move(deferred))};
}

std::vector<ast::Expr> entry_predicates(
    std::string_view name, const std::vector<std::pair<std::string, ast::Expr>>& entries,
    std::string_view chosen_key) {
  std::vector<ast::Expr> out;
  for (const auto& [key, value] : entries) {
    if (key == chosen_key) continue;
    out.push_back(equals_expr(property_expr(name, key), value.clone()));
  }
  return out;
}

ast::Expr type_alternatives(std::string_view rel, const std::vector<std::string>& static_types,
                            const std::vector<ast::Expr>& dynamic_types) {
  std::vector<ast::Expr> alternatives;
  const auto type_of = [&] {
    std::vector<ast::Expr> args;
    args.push_back(variable_expr(rel));
    return call("type", std::move(args));
  };
  for (const std::string& t : static_types) {
    alternatives.push_back(equals_expr(type_of(), ast::Literal::string(t)));
  }
  for (const ast::Expr& t : dynamic_types)
    alternatives.push_back(equals_expr(type_of(), t.clone()));
  if (alternatives.empty()) throw std::logic_error("at least one alternative required");
  ast::Expr acc = std::move(alternatives[0]);
  for (std::size_t i = 1; i < alternatives.size(); ++i) {
    acc = binary(std::move(acc), ast::BinaryOperator::Or, std::move(alternatives[i]));
  }
  return acc;
}

ast::Expr all_over_self(std::string_view name, ast::Expr predicate) {
  return all_over(name, name, std::move(predicate));
}

ast::Expr all_over(std::string_view list_name, std::string_view element_name, ast::Expr predicate) {
  return ast::QuantifierExpr{ast::QuantifierKind::All, std::string(element_name),
                             ast::box(variable_expr(list_name)), ast::box(std::move(predicate))};
}

std::vector<ast::Expr> collect_where(const ast::PatternElement& element) {
  std::vector<ast::Expr> out;
  const auto inner = [&](const ast::NodePattern& n) {
    if (!n.where_pred) return;
    out.push_back(n.variable ? all_over_self(*n.variable, n.where_pred->clone())
                             : n.where_pred->clone());
  };
  if (element.node.where_pred) out.push_back(element.node.where_pred->clone());
  for (const ast::PatternChain& step : element.chain) {
    const ast::RelPattern& r = step.rel;
    if (r.where_pred) {
      out.push_back(r.range && r.variable ? all_over_self(*r.variable, r.where_pred->clone())
                                          : r.where_pred->clone());
    }
    if (r.qpp_group) {
      inner(r.qpp_group->start);
      inner(r.qpp_group->end);
    }
    if (step.node.where_pred) out.push_back(step.node.where_pred->clone());
  }
  return out;
}

}  // namespace lumivale::cypher::planner
