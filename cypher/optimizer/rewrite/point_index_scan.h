// Point-index scans in place of labelled scans: a bounding-box test, a distance bound, or the
// nearest points by distance, on a point-indexed property. The test (or the Sort and Limit) stays
// above the scan, so the index only narrows the candidate rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// (p, a copy of C) when `expr` is point.distance(v.p, C) or point.distance(C, v.p) and C does not
// read v; the first argument is tried as v.p first.
std::optional<std::pair<std::string, ast::Expr>> match_point_distance(const ast::Expr& expr,
                                                                      std::string_view v);

// With a point index on the label and p, over a labelled AllNodesScan of v:
// - Filter whose whole predicate is point.withinbbox(v.p, lo, hi) → Filter over a withinBBox scan;
// - Filter whose whole predicate is point.distance(…) < B or <= B (or B > / >= the distance),
//   B not reading v → Filter over a distance(C, B) scan;
// - Limit k over an ascending one-key Sort on point.distance(…) → Limit over Sort over a
//   knn(C, k) scan.
// Anything else is unchanged.
planner::LogicalPlan point_predicate_to_index_scan(planner::LogicalPlan node,
                                                   const core::GraphAccess& graph);

}  // namespace lumivale::cypher::optimizer
