// Scan, filter and projection fusion. Only non-distinct fused nodes take a LIMIT: a limit on
// a distinct scan would count rows before duplicates are removed (and a DISTINCT projection is
// planned below its Limit anyway).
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

namespace {

// n when `count` is a literal integer of at least 1.
std::optional<std::uint64_t> literal_limit(const ast::Expr& count) {
  const auto* lit = count.as<ast::Literal>();
  const auto* n = lit != nullptr ? std::get_if<std::int64_t>(&lit->value) : nullptr;
  if (n == nullptr || *n < 1) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

}  // namespace

LogicalPlan fuse_scan_filter_project(LogicalPlan node, const core::GraphAccess& graph) {
  auto* proj = node.as<planner::Projection>();
  if (proj == nullptr || proj->filter || proj->columns.empty() || !proj->input) return node;
  // RETURN … LIMIT n is planned with the Limit under the Projection; a plain projection keeps
  // the row count, so the limit moves into the fused scan as is.
  std::optional<std::uint64_t> limit;
  LogicalPlan* below = proj->input.get();
  if (const auto* l = below->as<planner::Limit>(); l != nullptr && !proj->distinct) {
    limit = literal_limit(l->count);
    if (!limit) return node;
    below = l->input.get();
  }
  planner::Filter* filter = below != nullptr ? below->as<planner::Filter>() : nullptr;
  if (filter != nullptr) below = filter->input.get();
  auto* scan = below != nullptr ? below->as<planner::AllNodesScan>() : nullptr;
  if (scan == nullptr || label_node_estimate(scan->label, graph) < kFuseThreshold) return node;
  std::optional<ast::Expr> predicate;
  if (filter != nullptr) predicate = std::move(filter->predicate);
  return planner::ScanFilterProject{
      std::move(scan->variable), std::move(scan->label), std::move(predicate),
      std::move(proj->columns),  proj->distinct,         limit};
}

}  // namespace lumivale::cypher::optimizer
