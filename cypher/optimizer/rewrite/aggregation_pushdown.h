// Aggregation push-down into a Cartesian product: a grouping aggregation whose keys all come from
// a one-row left side (keyless aggregations) aggregates the right side alone and pairs the result
// with the left row.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// The column names a plan is known to produce: a keyless EagerAggregation's aggregations, and a
// CartesianProduct's two sides when both are known; nothing for every other node.
std::optional<std::unordered_set<std::string>> known_output_columns(
    const planner::LogicalPlan& plan);

// EagerAggregation (keys = variables naming known columns of L, aggregates not reading them)
// over CartesianProduct(L, R) becomes
//   Projection[keys, aggregates by name]
//     Filter __rows > 0
//       CartesianProduct(L, EagerAggregation[] {aggregates, count(*) AS __rows} over R).
// The row-count guard keeps an empty R from turning no rows into one row of empty aggregates.
// Anything else is unchanged.
planner::LogicalPlan push_aggregation_into_product(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
