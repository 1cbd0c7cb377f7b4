// Index seeks at the bottom of a pattern body. Bodies get no optimizer pass (they run once per
// outer row and must answer alike on every route), so a body whose pattern starts from a labelled
// scan would scan the label once per outer row; this rewrite lets an index answer it instead.
#pragma once

#include <optional>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::subquery {

// Replaces the labelled AllNodesScan at the bottom of a pattern body (below expansions, filters
// and path bindings, or beside the outer row in a product) by index seeks, when a conjunct of a
// Filter above it is an indexed equality of the scanned node: a literal or parameter value gives a
// NodeIndexScan; a value computed from the outer row alone (`outer` names) gives a
// NodeIndexLookupJoin over the outer row; an OR whose every disjunct (an equality, or a
// conjunction holding one) pins the node so gives a Union without ALL of one such seek per
// disjunct. Every Filter stays, so the index only narrows the rows.
// True when the plan changed.
bool seek_body_leaf(planner::LogicalPlan& plan, const planner::BoundSet& outer,
                    const planner::LabelPropertySet& hints);

// The pattern of a body turned to start from a node its WHERE pins by an indexed equality whose
// value is a literal, a parameter or computed from the outer row (or by an OR of such pins), when
// the written start is neither pinned so nor bound and no node of the part is bound: the chain is
// then walked backwards from the pinned node, which the seek above answers, instead of from a scan
// of the written start once per outer row. Nullopt when no part changes.
std::optional<ast::MatchClause> pin_body_pattern(const ast::MatchClause& clause,
                                                 const planner::BoundSet& outer,
                                                 const planner::LabelPropertySet& hints);

// Whether the plan reads a node property index anywhere.
bool plan_seeks_index(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::subquery
