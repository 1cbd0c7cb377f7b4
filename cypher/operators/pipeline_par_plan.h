// Plan queries of the batched parallel pipelines: whether a plan is one chain over a node scan
// that chunks of its source ids can run independently, how many hops each source node brings,
// the LIMIT the joined rows are cut to, and the ORDER BY keys restated over the result columns.
// None of them reads the graph; only the LIMIT queries read the installed parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators::pipeline_par {

// The scan at the bottom of a pipeline chain and what the chain does to the rows above it.
struct PipelineSource {
  enum class Kind : std::uint8_t { AllNodes, IndexRange, IndexEquals };
  Kind kind = Kind::AllNodes;
  // AllNodes: the scanned label, none for every node. IndexRange: always present.
  std::optional<std::string> label;
  // IndexEquals only: the index scan (an equality, a composite key or a list of keys), whose
  // operator lists the ids; borrowed from the plan.
  const planner::NodeIndexScan* equals = nullptr;
  // IndexRange only: the indexed property, the bound and its comparison (Lt, Lte, Gt or Gte).
  std::string property;
  std::optional<ast::Expr> bound;
  planner::ComparisonOperator op = planner::ComparisonOperator::Lt;
  bool has_order_by = false;  // a Sort lies on the chain
  bool distinct = false;      // a DISTINCT projection lies on the chain
};

// The chain's source, or none when the plan cannot run in chunks. The chain passes Filter,
// Limit, Projection, Sort, Unwind, LoadCsv, the path-binding nodes, the one-hop expansions and
// DistinctExpand down to AllNodesScan, ScanFilterProject, NodeIndexRangeScan or NodeIndexScan; two
// or more plain expansions need a DISTINCT. Since every chunk applies the whole chain to its own
// rows and only ORDER BY, DISTINCT and LIMIT are applied again over the joined rows, the chain may
// hold at most one Sort, one LIMIT (with only plain projections above it) and one DISTINCT (on the
// topmost projection, with only Sort, Limit and Filter above it); anything else gives none.
std::optional<PipelineSource> find_pipeline_source(const planner::LogicalPlan& plan);

// Relationship hops per source node: one per plain expansion, the larger of its maximum and the
// rest for a DistinctExpand; 0 at any node that does not pass rows through.
std::uint64_t plan_expansion_depth(const planner::LogicalPlan& plan);

// The count of the LIMIT reached from the root through Filter, Projection and Sort (a fused
// scan's own limit included): an integer literal, or a parameter holding an integer, of at
// least 0; none for anything else.
std::optional<std::uint64_t> plan_limit(const planner::LogicalPlan& plan);

// The same LIMIT when it may also bound how many rows the chunks produce in total: reached
// through Filter and Projection only, with no Sort and no DISTINCT projection below it.
std::optional<std::uint64_t> plan_limit_budget(const planner::LogicalPlan& plan);

// The ORDER BY items restated so they can be evaluated over the result rows: a key naming a
// column stays, a key written like a projected expression becomes that column's variable. None
// when the Sort is not reached through Filter, Limit, Skip and Projection, or a key names no
// column.
std::optional<std::vector<ast::SortItem>> rewrite_sort_keys(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::operators::pipeline_par
