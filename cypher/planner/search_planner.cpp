// SEARCH clause planning.
#include "cypher/planner/search_planner.h"

#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/planner/pattern_predicates.h"

namespace lumivale::cypher::planner {

LogicalPlan plan_search(const std::vector<ast::PatternPart>& parts, const ast::SearchClause& search,
                        LogicalPlan input) {
  if (parts.size() != 1 || !parts[0].element.chain.empty()) {
    throw CypherError::semantic(
        "SEARCH requires a single-node MATCH pattern (no relationships or extra pattern parts)");
  }
  const ast::NodePattern& node = parts[0].element.node;
  const std::string& b = search.binding;
  if (!node.variable) {
    throw CypherError::semantic("SEARCH binding variable `" + b +
                                "` is not defined by the MATCH pattern");
  }
  if (*node.variable != b) {
    throw CypherError::semantic("SEARCH binding variable `" + b +
                                "` must be the variable bound by the MATCH pattern (found `" +
                                *node.variable + "`)");
  }
  if (ast::expr_reads_variable(search.query_vector, b)) {
    throw CypherError::semantic(
        "the query vector expression in the SEARCH clause may not depend on the search clause "
        "binding variable `" +
        b + "`");
  }
  std::optional<ast::Expr> index_filter;
  if (search.index_where) index_filter = search.index_where->clone();
  LogicalPlan plan = VectorSearch{box(std::move(input)),   b,
                                  search.index_name,       search.query_vector.clone(),
                                  std::move(index_filter), search.limit.clone(),
                                  search.score_alias};
  const auto filter = [&](ast::Expr predicate) {
    plan = Filter{box(std::move(plan)), std::move(predicate)};
  };
  for (const std::string& label : node.labels) filter(label_predicate(b, label));
  for (const ast::Expr& e : node.dynamic_labels) filter(dynamic_label_predicate(b, e.clone()));
  if (node.properties) {
    if (const auto* map = node.properties->as<ast::MapLiteral>()) {
      for (const auto& [key, value] : map->entries) {
        filter(equals_expr(property_expr(b, key), value.clone()));
      }
    }
  }
  // The node's inline WHERE is a condition of the pattern like any other.
  if (node.where_pred) filter(node.where_pred->clone());
  return plan;
}

}  // namespace lumivale::cypher::planner
