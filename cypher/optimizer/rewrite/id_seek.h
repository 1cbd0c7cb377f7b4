// Node id lookups in place of a filtered scan of all nodes: id(v) = value and id(v) IN list
// become NodeByIdSeek, id(v) compared by an ordering becomes NodeByIdRangeScan.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// A copy of `value_side` when `call_side` is id(variable) and the value is a parameter or an
// integer literal; otherwise none.
std::optional<ast::Expr> match_id_equality(const ast::Expr& call_side, const ast::Expr& value_side,
                                           std::string_view variable);

// Filter{id(v) = value} over AllNodesScan{v} becomes NodeByIdSeek. Failing that, a first conjunct
// id(v) IN list (the list a parameter, a literal or a list literal of those) becomes NodeByIdSeek
// of the list under the other conjuncts. Anything else is unchanged.
planner::LogicalPlan id_equality_to_seek(planner::LogicalPlan node);

// Filter{id(v) < <= > >= value} over AllNodesScan{v} becomes NodeByIdRangeScan (lower bound
// inclusive, upper exclusive); anything else is unchanged.
planner::LogicalPlan id_range_to_scan(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
