// Aggregation push-down. The left side yields exactly one row, so grouping by its columns over
// the product is the same as aggregating the right side once, as long as the right side yields
// at least one row; the guard column counts them.
#include "cypher/optimizer/rewrite/aggregation_pushdown.h"

#include <utility>
#include <vector>

#include "cypher/ast/expr_to_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/generated_names.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;
using ColumnSet = std::unordered_set<std::string>;

std::string column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return ast::expr_to_text(item.expr);
}

ast::ProjectionItem reproject_by_name(const ast::ProjectionItem& item) {
  std::string name = column_name(item);
  return ast::ProjectionItem{ast::Variable{name}, std::move(name), item.source_text};
}

}  // namespace

std::optional<ColumnSet> known_output_columns(const LogicalPlan& plan) {
  if (const auto* agg = plan.as<planner::EagerAggregation>()) {
    if (!agg->keys.empty()) return std::nullopt;
    ColumnSet out;
    for (const ast::ProjectionItem& item : agg->aggregations) out.insert(column_name(item));
    return out;
  }
  if (const auto* product = plan.as<planner::CartesianProduct>()) {
    if (!product->left || !product->right) return std::nullopt;
    auto left = known_output_columns(*product->left);
    if (!left) return std::nullopt;
    auto right = known_output_columns(*product->right);
    if (!right) return std::nullopt;
    left->insert(right->begin(), right->end());
    return left;
  }
  return std::nullopt;
}

LogicalPlan push_aggregation_into_product(LogicalPlan node) {
  auto* agg = node.as<planner::EagerAggregation>();
  if (agg == nullptr || agg->keys.empty() || !agg->input) return node;
  auto* product = agg->input->as<planner::CartesianProduct>();
  if (product == nullptr || !product->left || !product->right) return node;
  const auto left_columns = known_output_columns(*product->left);
  if (!left_columns || left_columns->empty()) return node;
  for (const ast::ProjectionItem& key : agg->keys) {
    const auto* v = key.expr.as<ast::Variable>();
    if (v == nullptr || !left_columns->contains(v->name)) return node;
    if (key.alias && *key.alias != v->name) return node;
  }
  for (const ast::ProjectionItem& item : agg->aggregations) {
    ast::NameSet deps;
    ast::expr_dependencies(item.expr, deps);
    for (const std::string& d : deps) {
      if (left_columns->contains(d)) return node;
    }
  }

  std::vector<ast::ProjectionItem> columns;
  for (const ast::ProjectionItem& key : agg->keys) columns.push_back(reproject_by_name(key));
  for (const ast::ProjectionItem& item : agg->aggregations) {
    columns.push_back(reproject_by_name(item));
  }
  const std::string rows = planner::generate_name("pushdown_rows_");
  std::vector<ast::ProjectionItem> aggregations = std::move(agg->aggregations);
  aggregations.push_back(
      ast::ProjectionItem{ast::FunctionCall{"count", false, {}}, rows, std::nullopt});
  LogicalPlan right =
      planner::EagerAggregation{std::move(product->right), {}, std::move(aggregations)};
  LogicalPlan pushed =
      planner::CartesianProduct{std::move(product->left), planner::box(std::move(right))};
  ast::Comparison guard{ast::box(ast::Variable{rows}), {}};
  guard.chain.emplace_back(ast::ComparisonOperator::Gt, ast::Literal{std::int64_t{0}});
  LogicalPlan guarded = make_filter(std::move(guard), std::move(pushed));
  return planner::Projection{planner::box(std::move(guarded)), std::move(columns), false,
                             std::nullopt};
}

}  // namespace lumivale::cypher::optimizer
