// Aggregates that ignore nulls over an OPTIONAL MATCH: the rows the optional part fills with
// nulls add nothing to them, so the part may be matched as a plain one, and the counted and folded
// routes of plain chains answer it.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// EagerAggregation without keys over OptionalExpand of two steps or more, every aggregate one of
// count, sum, avg, min, max and collect (DISTINCT or not) of a variable the optional part binds
// (and the rows before it do not) or of a property of one, becomes the same aggregation over the
// optional part's plan started from the outer rows instead of its seed. Anything else is
// unchanged. Iterative over the whole plan.
//
// First, an OPTIONAL MATCH directly under an aggregation (or DISTINCT) that reads none of the
// part's own names, whose aggregates are all min, max or DISTINCT and whose part only walks and
// tests without raising, is left out: it only repeats rows such an aggregation does not count.
void match_optional_parts_under_null_ignoring_aggregates(planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::optimizer
