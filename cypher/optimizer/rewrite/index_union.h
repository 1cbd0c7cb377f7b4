// A disjunction of indexed equalities on the two ends of one expansion, served by two index
// seeks: a Union ALL of the plan started at each end, the second one excluding the rows the
// first already returns.
#pragma once

#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::optimizer {

// Filter over an expansion (unnamed relationship) from a labelled AllNodesScan of its start s,
// whose conjuncts hold s.k1 = x1 OR t.k2 = x2 (either order, constant values) and a label test
// of the target t, with indexes on both (label, key) pairs, becomes
//   Union ALL( Filter P over Expand over NodeIndexScan(s),
//              Filter (P AND (s.k1 = x1 IS NULL OR NOT s.k1 = x1)) AND s:L over the reversed
//              Expand over NodeIndexScan(t) ).
// The null test keeps rows whose start lacks k1 (the equality is null there) in the second plan.
// Anything else is unchanged.
planner::LogicalPlan or_equalities_to_index_union(planner::LogicalPlan node,
                                                  const planner::LabelPropertySet& hints);

}  // namespace lumivale::cypher::optimizer
