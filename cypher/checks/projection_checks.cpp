#include "cypher/checks/projection_checks.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "cypher/ast/expression_text.h"
#include "cypher/checks/aggregation.h"
#include "cypher/checks/validate_expr.h"

namespace lumivale::cypher::checks {

using ast::Expr;

namespace {

// The name a RETURN item gives its column.
std::string return_column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return ast::expression_text(item.expr);
}

// Sort keys read the variables before the projection and its columns, nothing else; a name in
// neither would otherwise sort every row as null.
void check_sort_variables(const std::vector<ast::SortItem>& order_by,
                          const std::vector<ast::ProjectionItem>& items,
                          const VariableScope& scope) {
  VariableScope sort_scope = copy_variable_scope(scope);
  for (const auto& item : items) {
    BindingKind kind = BindingKind::Scalar;
    if (const auto* v = item.expr.as<ast::Variable>()) {
      kind = string_key_map_get(scope, v->name).value_or(BindingKind::Scalar);
    }
    sort_scope.bind(return_column_name(item), kind);
  }
  sort_scope.strict = true;
  for (const auto& sort : order_by) validate_expr(sort.expr, sort_scope);
}

void check_distinct_order(const std::vector<ast::SortItem>& order_by,
                          const std::vector<ast::ProjectionItem>& items) {
  const auto grouped = grouping_variables(items);
  std::unordered_set<std::string> projected;
  for (const auto& item : items) {
    if (const auto* v = item.expr.as<ast::Variable>()) {
      projected.insert(v->name);
      if (item.alias) projected.insert(*item.alias);
    }
  }
  std::vector<std::string> names;
  for (const auto& sort : order_by) {
    names.clear();
    non_aggregated_variables(sort.expr, names);
    for (const auto& t : names) {
      if (grouped.count(t) != 0) continue;
      const auto dot = t.find('.');
      if (dot != std::string::npos && projected.count(t.substr(0, dot)) != 0) continue;
      throw check_failure("In a RETURN with DISTINCT, ORDER BY expression `" + t +
                          "` is not part of the RETURN projection");
    }
  }
}

}  // namespace

bool any_item_aggregates(const std::vector<ast::ProjectionItem>& items) {
  for (const auto& item : items) {
    if (expr_contains_aggregate(item.expr)) return true;
  }
  return false;
}

void check_sort_aggregates(const std::vector<ast::SortItem>& order_by,
                           const std::vector<ast::ProjectionItem>& items,
                           bool projection_aggregates) {
  std::vector<std::string> names;
  std::optional<std::unordered_set<std::string>> keys;
  for (const auto& sort : order_by) {
    if (!expr_contains_aggregate(sort.expr)) continue;
    if (!projection_aggregates) {
      throw check_failure(
          "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation "
          "function");
    }
    if (!keys) keys = grouping_variables(items);
    names.clear();
    non_aggregated_variables(sort.expr, names);
    for (const auto& t : names) {
      if (keys->count(t) == 0) throw check_failure("Ambiguous aggregation expression in ORDER BY");
    }
  }
}

void check_order_after_aggregation(const std::vector<ast::SortItem>& order_by,
                                   const std::vector<ast::ProjectionItem>& items) {
  std::unordered_set<std::string> outputs;
  std::unordered_set<std::string> item_texts;
  for (const auto& item : items) {
    if (item.alias) {
      outputs.insert(*item.alias);
    } else if (const auto* v = item.expr.as<ast::Variable>()) {
      outputs.insert(v->name);
    }
    item_texts.insert(checker_expr_text(item.expr));
  }
  std::vector<std::string> names;
  for (const auto& sort : order_by) {
    names.clear();
    names_outside(sort.expr, item_texts, names);
    for (const auto& name : names) {
      if (outputs.count(name) == 0) throw check_failure("Variable `" + name + "` not defined");
    }
  }
}

void check_return_clause(const ast::ReturnClause& ret, const VariableScope& scope) {
  if (ret.items.all) {
    if (scope.size() == 0) {
      throw check_failure("RETURN * is not allowed when there are no variables in scope");
    }
    if (ret.skip) check_skip_limit(*ret.skip, "SKIP");
    if (ret.limit) check_skip_limit(*ret.limit, "LIMIT");
    if (ret.order_by) {
      check_sort_variables(*ret.order_by, {}, scope);
      check_sort_aggregates(*ret.order_by, {}, false);
    }
    return;
  }
  const auto& items = ret.items.items;
  // Every column counts, aliased or not: two columns of one name would lose one of them in
  // name-keyed results.
  std::unordered_set<std::string> columns;
  for (const auto& item : items) {
    validate_expr(item.expr, scope);
    if (contains_pattern_predicate(item.expr, false)) {
      throw check_failure(
          "Pattern expressions are not allowed in a RETURN clause (wrap in exists() or use a "
          "boolean context)");
    }
    std::string column = return_column_name(item);
    if (!columns.insert(column).second) {
      throw check_failure("Multiple result columns with the same name are not supported: `" +
                          column + "`");
    }
  }
  check_projection_grouping(items);
  if (ret.skip) check_skip_limit(*ret.skip, "SKIP");
  if (ret.limit) check_skip_limit(*ret.limit, "LIMIT");
  if (!ret.order_by) return;
  check_sort_variables(*ret.order_by, items, scope);
  if (ret.distinct) check_distinct_order(*ret.order_by, items);
  const bool aggregating = any_item_aggregates(items);
  check_sort_aggregates(*ret.order_by, items, aggregating);
  if (aggregating) check_order_after_aggregation(*ret.order_by, items);
}

void check_skip_limit(const Expr& expr, std::string_view keyword) {
  bool negative_or_float = false;
  if (const auto* u = expr.as<ast::UnaryOp>()) {
    const auto* l = u->operand->as<ast::Literal>();
    negative_or_float = u->op == ast::UnaryOperator::Neg && l != nullptr &&
                        l->kind() == ast::Literal::Kind::Integer;
  } else if (const auto* l = expr.as<ast::Literal>()) {
    negative_or_float = l->kind() == ast::Literal::Kind::Float;
  }
  if (negative_or_float) {
    throw check_failure(std::string(keyword) + " must be a non-negative integer");
  }
  if (references_variable(expr)) {
    throw check_failure(std::string(keyword) + " must be a non-negative integer constant");
  }
}

bool references_variable(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Variable:
      return true;
    case Expr::Kind::Property:
      return references_variable(*expr.as<ast::Property>()->object);
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      return references_variable(*b.left) || references_variable(*b.right);
    }
    case Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      if (references_variable(*c.first)) return true;
      for (const auto& link : c.rest) {
        if (references_variable(link.second)) return true;
      }
      return false;
    }
    case Expr::Kind::UnaryOp:
      return references_variable(*expr.as<ast::UnaryOp>()->operand);
    case Expr::Kind::FunctionCall:
      for (const auto& arg : expr.as<ast::FunctionCall>()->args) {
        if (references_variable(arg)) return true;
      }
      return false;
    default:
      return false;
  }
}

void check_variables_defined(const Expr& expr, const VariableScope& scope) {
  const Expr* e = &expr;
  while (const auto* p = e->as<ast::Property>()) e = p->object.get();
  if (const auto* v = e->as<ast::Variable>()) {
    if (!string_key_map_contains(scope, v->name)) {
      throw check_failure("Variable `" + v->name + "` not defined");
    }
  } else if (const auto* f = e->as<ast::FunctionCall>()) {
    for (const auto& arg : f->args) check_variables_defined(arg, scope);
  }
}

void check_projection_grouping(const std::vector<ast::ProjectionItem>& items) {
  if (!any_item_aggregates(items)) return;
  const auto keys = grouping_variables(items);
  std::vector<std::string> names;
  for (const auto& item : items) {
    if (!expr_contains_aggregate(item.expr)) continue;
    names.clear();
    non_aggregated_variables(item.expr, names);
    for (const auto& t : names) {
      if (keys.count(t) == 0) {
        throw check_failure(
            "Ambiguous aggregation expression: contains both aggregation and non-aggregated "
            "variables");
      }
    }
  }
}

bool is_literal_scalar(const Expr& expr) {
  const Expr* e = &expr;
  while (const auto* u = e->as<ast::UnaryOp>()) {
    if (u->op != ast::UnaryOperator::Neg) return false;
    e = u->operand.get();
  }
  if (const auto* l = e->as<ast::Literal>()) return l->kind() != ast::Literal::Kind::Null;
  if (const auto* list = e->as<ast::ListLiteral>()) {
    for (const auto& element : list->elements) {
      if (!is_literal_scalar(element)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace lumivale::cypher::checks
