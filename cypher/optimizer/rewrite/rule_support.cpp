// Expression shapes and plan pieces shared by the rewrite rules.
#include "cypher/optimizer/rewrite/rule_support.h"

#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::optimizer {

planner::ExpandFields* expand_fields(planner::LogicalPlan& plan) {
  if (auto* e = plan.as<planner::ExpandAll>()) return e;
  if (auto* e = plan.as<planner::ExpandInto>()) return e;
  if (auto* e = plan.as<planner::ExpandBoth>()) return e;
  return nullptr;
}

const planner::ExpandFields* expand_fields(const planner::LogicalPlan& plan) {
  return expand_fields(const_cast<planner::LogicalPlan&>(plan));
}

planner::LogicalPlan make_expand(planner::LogicalPlan::Kind kind, planner::ExpandFields fields) {
  switch (kind) {
    case planner::LogicalPlan::Kind::ExpandAll:
      return planner::ExpandAll{std::move(fields)};
    case planner::LogicalPlan::Kind::ExpandInto:
      return planner::ExpandInto{std::move(fields)};
    default:
      return planner::ExpandBoth{std::move(fields)};
  }
}

planner::LogicalPlan::Kind reversed_expand_kind(planner::LogicalPlan::Kind kind) {
  using K = planner::LogicalPlan::Kind;
  if (kind == K::ExpandAll) return K::ExpandInto;
  if (kind == K::ExpandInto) return K::ExpandAll;
  return kind;
}

const std::pair<ast::ComparisonOperator, ast::Expr>* single_pair(const ast::Comparison& c) {
  return c.chain.size() == 1 ? &c.chain.front() : nullptr;
}

std::optional<std::string_view> property_key_of(const ast::Expr& expr, std::string_view variable) {
  const auto* p = expr.as<ast::Property>();
  if (p == nullptr || !p->object) return std::nullopt;
  const auto* v = p->object->as<ast::Variable>();
  if (v == nullptr || v->name != variable) return std::nullopt;
  return std::string_view(p->key);
}

std::optional<std::pair<std::string, std::string>> label_test_parts(const ast::Expr& expr) {
  const auto* f = expr.as<ast::FunctionCall>();
  if (f == nullptr || f->name != ast::kHasLabelFunction || f->distinct || f->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = f->args[0].as<ast::Variable>();
  const auto* lit = f->args[1].as<ast::Literal>();
  const auto* s = lit != nullptr ? std::get_if<std::string>(&lit->value) : nullptr;
  if (v == nullptr || s == nullptr) return std::nullopt;
  return std::make_pair(v->name, *s);
}

bool is_bool_literal(const ast::Expr& expr, bool value) {
  const auto* lit = expr.as<ast::Literal>();
  if (lit == nullptr) return false;
  const bool* b = std::get_if<bool>(&lit->value);
  return b != nullptr && *b == value;
}

ast::Expr make_and(ast::Expr left, ast::Expr right) {
  return ast::BinaryOp{ast::box(std::move(left)), ast::BinaryOperator::And,
                       ast::box(std::move(right))};
}

void take_conjunctions(ast::Expr expr, std::vector<ast::Expr>& out) {
  // Right operands wait on a stack so deep left-nested chains never recurse.
  std::vector<ast::Expr> pending;
  pending.push_back(std::move(expr));
  while (!pending.empty()) {
    ast::Expr e = std::move(pending.back());
    pending.pop_back();
    auto* b = e.as<ast::BinaryOp>();
    if (b != nullptr && b->op == ast::BinaryOperator::And && b->left && b->right) {
      ast::Expr right = std::move(*b->right);
      ast::Expr left = std::move(*b->left);
      pending.push_back(std::move(right));
      pending.push_back(std::move(left));
    } else {
      out.push_back(std::move(e));
    }
  }
}

ast::Expr join_conjuncts(std::vector<ast::Expr> parts) {
  ast::Expr acc = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i)
    acc = make_and(std::move(acc), std::move(parts[i]));
  return acc;
}

planner::LogicalPlan make_filter(ast::Expr predicate, planner::LogicalPlan input) {
  return planner::Filter{planner::box(std::move(input)), std::move(predicate)};
}

bool expr_within_plan(const ast::Expr& expr, const planner::LogicalPlan& plan) {
  ast::NameSet deps;
  ast::expr_dependencies(expr, deps);
  if (deps.empty()) return true;
  ast::NameSet bound;
  planner::bound_variables(plan, bound);
  return planner::all_names_in(deps, bound);
}

}  // namespace lumivale::cypher::optimizer
