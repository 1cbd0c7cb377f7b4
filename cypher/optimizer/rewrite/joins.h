// Joins in place of filtered Cartesian products: the index lookup join (one side a labelled
// scan answered through an index) and the hash join (equalities across the two sides), with the
// equality and expansion helpers the index rules share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/expr.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::optimizer {

// (key, copy of the other operand) when `predicate` is a single = with variable.key on one
// side, the left side tried first; any value expression qualifies.
std::optional<std::pair<std::string, ast::Expr>> property_equality(const ast::Expr& predicate,
                                                                   std::string_view variable);

// The expansion with `new_input` as its input; any other node comes back unchanged.
planner::LogicalPlan with_expand_input(planner::LogicalPlan expand, planner::LogicalPlan new_input);

// The expansion restarted from its other end (All and Into exchanged, Both kept) over
// `new_input`; any other node comes back unchanged.
planner::LogicalPlan reverse_expand(planner::LogicalPlan expand, planner::LogicalPlan new_input);

// Filter over CartesianProduct with a labelled scan on one side (the right one when both are,
// under any filters of its own) and an indexed equality to the other side becomes
// NodeIndexLookupJoin driven by that side, under a Filter on the rest of the predicate. Failing
// that, an OR of indexed equalities to the other side becomes a Union ALL of one such join per
// disjunct, each leaving out what the earlier ones found: over copies of the other side when it
// is the outer row of a body, else as a body run once per row of the other side (a CallSubquery
// yielding the scanned node), when the label holds at least kApplyMinLabelNodes nodes.
planner::LogicalPlan introduce_index_lookup_join(planner::LogicalPlan node,
                                                 const RuleContext& context);

// Below this many nodes a label is scanned beside each row rather than sought from it.
inline constexpr std::uint64_t kApplyMinLabelNodes = 256;

// Filter over CartesianProduct with equalities between the two sides becomes HashJoin on
// them, the other conjuncts as Filters above it, one per conjunct.
planner::LogicalPlan product_to_hash_join(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
