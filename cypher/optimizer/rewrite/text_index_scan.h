// Text-index scans in place of filtered labelled scans: equality, prefix, suffix and substring
// tests on a text-indexed property. The test stays as a Filter above the scan, so the index only
// narrows the candidate rows.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Filter over a labelled AllNodesScan whose whole predicate is v.p = X, X = v.p or
// v.p STARTS WITH / ENDS WITH / CONTAINS X (X not reading v), with a text index on the label and
// p, becomes that Filter over NodeTextIndexScan; anything else is unchanged.
planner::LogicalPlan string_predicate_to_text_index_scan(planner::LogicalPlan node,
                                                         const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
