// Point-index scans for boxes, distance bounds and nearest points. Only the Filter's whole
// predicate (or the Sort's single key) is matched: a test inside a conjunction stays a plain
// filter over the labelled scan.
#include "cypher/optimizer/rewrite/point_index_scan.h"

#include <string>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {

using planner::LogicalPlan;
using Op = ast::ComparisonOperator;

namespace {

// The labelled scan directly below a Filter or Sort, else null.
const planner::AllNodesScan* labelled_scan(const planner::PlanBox& input) {
  const auto* scan = input ? input->as<planner::AllNodesScan>() : nullptr;
  return scan != nullptr && scan->label ? scan : nullptr;
}

LogicalPlan index_scan(const planner::AllNodesScan& scan, std::string_view key,
                       planner::PointQuery::Kind kind, ast::Expr first, ast::Expr second) {
  return planner::NodePointIndexScan{
      scan.variable, *scan.label, std::string(key),
      planner::PointQuery{kind, std::move(first), std::move(second)}};
}

// The query the Filter's whole predicate asks of a point index on the scan, with its key.
std::optional<std::pair<std::string, planner::PointQuery>> filter_query(const ast::Expr& predicate,
                                                                        const std::string& v) {
  if (const auto* call = predicate.as<ast::FunctionCall>()) {
    if (call->name != "point.withinbbox" || call->distinct || call->args.size() != 3) {
      return std::nullopt;
    }
    const auto key = property_key_of(call->args[0], v);
    if (!key || ast::expr_reads_variable(call->args[1], v) ||
        ast::expr_reads_variable(call->args[2], v)) {
      return std::nullopt;
    }
    return std::pair{std::string(*key),
                     planner::PointQuery{planner::PointQuery::Kind::WithinBBox,
                                         call->args[1].clone(), call->args[2].clone()}};
  }
  const auto* cmp = predicate.as<ast::Comparison>();
  const auto* pair = cmp != nullptr ? single_pair(*cmp) : nullptr;
  if (pair == nullptr) return std::nullopt;
  // The distance sits on the smaller side: d < B, d <= B, B > d, B >= d.
  const ast::Expr* distance = nullptr;
  const ast::Expr* bound = nullptr;
  if (pair->first == Op::Lt || pair->first == Op::Lte) {
    distance = cmp->first.get();
    bound = &pair->second;
  } else if (pair->first == Op::Gt || pair->first == Op::Gte) {
    distance = &pair->second;
    bound = cmp->first.get();
  } else {
    return std::nullopt;
  }
  auto matched = match_point_distance(*distance, v);
  if (!matched || ast::expr_reads_variable(*bound, v)) return std::nullopt;
  return std::pair{std::move(matched->first),
                   planner::PointQuery{planner::PointQuery::Kind::Distance,
                                       std::move(matched->second), bound->clone()}};
}

}  // namespace

std::optional<std::pair<std::string, ast::Expr>> match_point_distance(const ast::Expr& expr,
                                                                      std::string_view v) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || call->name != "point.distance" || call->distinct ||
      call->args.size() != 2) {
    return std::nullopt;
  }
  for (std::size_t i : {0, 1}) {
    const ast::Expr& other = call->args[1 - i];
    const auto key = property_key_of(call->args[i], v);
    if (key && !ast::expr_reads_variable(other, v)) {
      return std::pair{std::string(*key), other.clone()};
    }
  }
  return std::nullopt;
}

LogicalPlan point_predicate_to_index_scan(LogicalPlan node, const core::GraphAccess& graph) {
  if (auto* f = node.as<planner::Filter>()) {
    const auto* scan = labelled_scan(f->input);
    if (scan == nullptr) return node;
    auto query = filter_query(f->predicate, scan->variable);
    if (!query || !graph.has_point_index_on(*scan->label, query->first)) return node;
    LogicalPlan seek = index_scan(*scan, query->first, query->second.kind,
                                  std::move(query->second.first), std::move(query->second.second));
    return make_filter(std::move(f->predicate), std::move(seek));
  }
  // Nearest points: the index yields the k closest first; the Sort and Limit above keep the
  // order and the count, so ties and missing points answer as before.
  auto* limit = node.as<planner::Limit>();
  auto* sort = limit != nullptr && limit->input ? limit->input->as<planner::Sort>() : nullptr;
  if (sort == nullptr || sort->items.size() != 1 || !sort->items[0].ascending) return node;
  const auto* scan = labelled_scan(sort->input);
  if (scan == nullptr) return node;
  auto matched = match_point_distance(sort->items[0].expr, scan->variable);
  if (!matched || !graph.has_point_index_on(*scan->label, matched->first)) return node;
  LogicalPlan seek = index_scan(*scan, matched->first, planner::PointQuery::Kind::Knn,
                                std::move(matched->second), limit->count.clone());
  *sort->input = std::move(seek);
  return node;
}

}  // namespace lumivale::cypher::optimizer
