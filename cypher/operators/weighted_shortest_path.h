// The path of least total weight between the two nodes of each input row, the weight of a
// relationship being one of its numeric properties.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The weight a relationship's property gives: none when it is absent (the relationship is not
// used); Type error "Weight property 'w' must be numeric" for a value that is not a number or is
// NaN; Semantic error "Negative edge weight -1 on property 'w'" below zero. Zero is allowed.
std::optional<double> edge_weight(const std::optional<core::PropertyValue>& value,
                                  const std::string& property);

// Drains its input first; one row per input row whose end node can be reached (a row whose
// endpoints are the same node gets the path of that node alone, cost 0).
class WeightedShortestPathOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator.
  explicit WeightedShortestPathOperator(const planner::WeightedShortestPath& plan) : plan_(plan) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::WeightedShortestPath& plan_;
};

}  // namespace lumivale::cypher::operators
