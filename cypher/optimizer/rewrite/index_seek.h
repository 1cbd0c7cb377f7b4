// Seeks in node property indexes in place of filtered labelled scans: equality, composite
// equality and range. The matched predicate stays as a Filter above the seek, so the index only
// narrows the candidate rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::optimizer {

// (key, copy of value_side) when property_side is variable.key and value_side is a literal or a
// parameter.
std::optional<std::pair<std::string, ast::Expr>> match_indexable_comparison(
    const ast::Expr& property_side, const ast::Expr& value_side, std::string_view variable);

// Filter over a labelled AllNodesScan whose predicate an index in `hints` answers becomes a
// Filter over NodeIndexScan or NodeIndexRangeScan; anything else is unchanged.
planner::LogicalPlan introduce_index_seek(planner::LogicalPlan node,
                                          const planner::LabelPropertySet& hints);

}  // namespace lumivale::cypher::optimizer
