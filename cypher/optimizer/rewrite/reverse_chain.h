// Restarting a chain of single hops from its far end when the cost model finds that end far
// more selective: scan the end, filter it early, expand back to the start.
#pragma once

#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Filters over a same-direction chain of single-hop Expand(All)/Expand(Into) over (Filters
// over) the scan of its start become the reversed chain when the end's estimated rows times
// its filters' selectivity are below half the start's rows (times the start's own Filters'
// selectivity where an index seeks either end by an equality); anything else is unchanged.
planner::LogicalPlan reverse_expand_chain(planner::LogicalPlan node, const RuleContext& context);

}  // namespace lumivale::cypher::optimizer
