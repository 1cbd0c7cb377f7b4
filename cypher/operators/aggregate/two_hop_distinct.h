// DISTINCT over two relationship steps, such as MATCH (a)-[:T]->()-[:T]->(c:L) RETURN DISTINCT
// c.id, without a row per path: the projection is fed one row per end node reached (when it reads
// only the end node) or the input rows that start at least one path (when it reads none of the
// steps' names). The projection then keeps the same first rows, in the same order, as over the
// paths themselves.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The operator to stand for a DISTINCT projection's input, nullptr when the plan has another
// shape. With the shortcuts off it runs the plain input.
OperatorPtr two_hop_distinct_input(const planner::Projection& plan);

// Whether the plan's rows come from a DISTINCT projection two_hop_distinct_input stands for, with
// nothing but sorts, limits and filters above it. Such a plan walks each middle node once, over
// tables of all its starts on the pool where it has many; cut into chunks of starts it would
// walk the middles again in every chunk and key the ends once more over the joined rows.
bool answered_by_two_hop_distinct(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::operators
