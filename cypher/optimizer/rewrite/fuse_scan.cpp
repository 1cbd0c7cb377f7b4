// Scan, filter and projection fusion. Only non-distinct fused nodes take a LIMIT: a limit on
// a distinct scan would count rows before duplicates are removed.
#include "cypher/optimizer/rewrite/fuse_scan.h"

#include "core/graph/graph_access.h"
#include "core/graph/statistics.h"

namespace lumivale::cypher::optimizer {

using planner::LogicalPlan;

double label_node_estimate(const std::optional<std::string>& label,
                           const core::GraphAccess& graph) {
  if (label) {
    if (const auto stats = graph.statistics()) {
      const auto it = stats->label_stats.find(*label);
      if (it != stats->label_stats.end()) return static_cast<double>(it->second.count);
    }
  }
  return static_cast<double>(graph.node_count());
}

LogicalPlan fuse_scan_filter_project(LogicalPlan node, const core::GraphAccess& graph) {
  if (auto* limit = node.as<planner::Limit>()) {
    const auto* lit = limit->count.as<ast::Literal>();
    const auto* n = lit != nullptr ? std::get_if<std::int64_t>(&lit->value) : nullptr;
    auto* fused = limit->input ? limit->input->as<planner::ScanFilterProject>() : nullptr;
    if (n == nullptr || *n < 1 || fused == nullptr || fused->limit || fused->distinct) return node;
    fused->limit = static_cast<std::uint64_t>(*n);
    return std::move(*limit->input);
  }
  auto* proj = node.as<planner::Projection>();
  if (proj == nullptr || proj->filter || proj->columns.empty() || !proj->input) return node;
  planner::Filter* filter = proj->input->as<planner::Filter>();
  LogicalPlan* below = filter != nullptr ? filter->input.get() : proj->input.get();
  auto* scan = below != nullptr ? below->as<planner::AllNodesScan>() : nullptr;
  if (scan == nullptr || label_node_estimate(scan->label, graph) < kFuseThreshold) return node;
  std::optional<ast::Expr> predicate;
  if (filter != nullptr) predicate = std::move(filter->predicate);
  return planner::ScanFilterProject{std::move(scan->variable), std::move(scan->label),
                                    std::move(predicate),      std::move(proj->columns),
                                    proj->distinct,            std::nullopt};
}

}  // namespace lumivale::cypher::optimizer
