// The source that lists the relationships of some types with their endpoints: one row per
// relationship, or per relationship and orientation for an undirected pattern.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class EdgeTypeScanOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  explicit EdgeTypeScanOperator(const planner::EdgeTypeScan& plan) : plan_(plan) {}
  // Types are taken once each, however often listed. Undirected: the stored orientation, then
  // the reversed one; a self-loop only once, as an undirected pattern matches it once.
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  const planner::EdgeTypeScan& plan_;
  std::optional<std::vector<std::uint64_t>> ids_;
  // The slots of the two ends and the relationship, found with the first row.
  std::optional<std::size_t> from_slot_, rel_slot_, to_slot_;
  std::size_t position_ = 0;
  bool second_half_ = false;
};

// The relationship types of the scan in list order, each once.
std::vector<std::string_view> distinct_edge_types(const planner::EdgeTypeScan& plan);

}  // namespace lumivale::cypher::operators
