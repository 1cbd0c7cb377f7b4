// Point-index scans for bounding boxes. Only the Filter's whole predicate is matched: a box test
// inside a conjunction stays a plain filter over the labelled scan.
#include "cypher/optimizer/rewrite/point_index_scan.h"

#include <string>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {

using planner::LogicalPlan;

LogicalPlan point_predicate_to_index_scan(LogicalPlan node, const core::GraphAccess& graph) {
  auto* f = node.as<planner::Filter>();
  if (f == nullptr || !f->input) return node;
  const auto* scan = f->input->as<planner::AllNodesScan>();
  if (scan == nullptr || !scan->label) return node;
  const auto* call = f->predicate.as<ast::FunctionCall>();
  if (call == nullptr || call->name != "point.withinbbox" || call->distinct ||
      call->args.size() != 3) {
    return node;
  }
  const std::string& v = scan->variable;
  const auto key = property_key_of(call->args[0], v);
  if (!key || ast::expr_reads_variable(call->args[1], v) ||
      ast::expr_reads_variable(call->args[2], v)) {
    return node;
  }
  if (!graph.has_point_index_on(*scan->label, *key)) return node;
  planner::PointQuery query{planner::PointQuery::Kind::WithinBBox, call->args[1].clone(),
                            call->args[2].clone()};
  LogicalPlan seek =
      planner::NodePointIndexScan{v, *scan->label, std::string(*key), std::move(query)};
  return make_filter(std::move(f->predicate), std::move(seek));
}

}  // namespace lumivale::cypher::optimizer
