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

}  // namespace lumivale::cypher::operators
