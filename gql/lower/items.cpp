// The items inside clauses: projections, sort keys, procedure calls and pattern lists.
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {

std::vector<ast::ProjectionItem> lower_return_items(const std::vector<ReturnItem>& items) {
  std::vector<ast::ProjectionItem> out;
  out.reserve(items.size());
  for (const ReturnItem& item : items) {
    // No source text: an un-aliased column is named by the text of the lowered expression.
    out.push_back(ast::ProjectionItem{lower_expr(item.expr), item.alias, std::nullopt});
  }
  return out;
}

std::vector<ast::SortItem> lower_order_items(const std::vector<OrderItem>& items) {
  std::vector<ast::SortItem> out;
  out.reserve(items.size());
  for (const OrderItem& item : items) {
    out.push_back(ast::SortItem{lower_expr(item.expr), item.direction == OrderDirection::Asc});
  }
  return out;
}

ast::CallClause lower_call_clause(const CallClause& call) {
  ast::CallClause out;
  out.args = lower_exprs(call.args);
  if (!call.yields.empty()) {
    ast::YieldItems yields;
    for (const YieldItem& y : call.yields) yields.items.push_back(ast::YieldItem{y.field, y.alias});
    out.yield_items = std::move(yields);
  }
  for (std::size_t i = 0; i < call.name.size(); ++i) {
    if (i > 0) out.procedure_name += '.';
    out.procedure_name += call.name[i];
  }
  return out;
}

std::vector<ast::PatternPart> lower_path_patterns(const std::vector<PathPattern>& patterns) {
  std::vector<ast::PatternPart> out;
  out.reserve(patterns.size());
  for (const PathPattern& p : patterns) out.push_back(lower_path_pattern(p));
  return out;
}

}  // namespace lumivale::gql::lower
