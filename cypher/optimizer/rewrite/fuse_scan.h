// A projection straight over a large node scan (with at most one Filter between) runs as one
// ScanFilterProject operator; a literal LIMIT between the projection and the filter or scan
// becomes its row limit.
#pragma once

#include <optional>
#include <string>

#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Labels smaller than this are not worth fusing.
inline constexpr double kFuseThreshold = 50.0;

// The node count of a label from the statistics, else the graph's node count.
double label_node_estimate(const std::optional<std::string>& label, const core::GraphAccess& graph);

planner::LogicalPlan fuse_scan_filter_project(planner::LogicalPlan node,
                                              const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
