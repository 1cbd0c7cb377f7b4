// Point-index scans in place of filtered labelled scans: a bounding-box test on a point-indexed
// property. The test stays as a Filter above the scan, so the index only narrows the candidate
// rows.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Filter over a labelled AllNodesScan whose whole predicate is point.withinbbox(v.p, lo, hi),
// lo and hi not reading v, with a point index on the label and p, becomes that Filter over
// NodePointIndexScan with a withinBBox query; anything else is unchanged. Distance bounds and
// nearest-point sorts are left to the plain filter and sort.
planner::LogicalPlan point_predicate_to_index_scan(planner::LogicalPlan node,
                                                   const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
