// Tests of a relationship's type against a name, type(r) = 'T' (or type(r) <> 'T'), become the
// relationship types of the expansion that binds r, so that no row is made for a relationship
// the test would drop.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// A Filter over a single-hop expansion binding r: each conjunct type(r) = 'T' narrows the
// expansion's types to T (where it takes any type or T is among them) and leaves the predicate;
// each type(r) <> 'T' takes T off a list of types that keeps another. Other conjuncts stay, in
// their order; a Filter left with none goes.
planner::LogicalPlan type_filter_to_expand(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
