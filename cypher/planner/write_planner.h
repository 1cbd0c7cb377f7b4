// CREATE, MERGE, SET, REMOVE and DELETE on top of the plan built so far.
#pragma once

#include <vector>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::planner {

// One CreateNode per node not yet bound and one CreateRelationship per typed step, in pattern
// order; created node names join `bound`. Relationships are stored already oriented.
LogicalPlan plan_create(const std::vector<ast::PatternPart>& parts, LogicalPlan input,
                        BoundSet& bound);

// The pattern kept whole in one Merge, then BindPath for each path variable; every variable of
// every part joins `bound`.
LogicalPlan plan_merge(const ast::MergeClause& merge, LogicalPlan input, BoundSet& bound);

LogicalPlan plan_set(const ast::SetClause& set, LogicalPlan input);
LogicalPlan plan_remove(const ast::RemoveClause& remove, LogicalPlan input);
LogicalPlan plan_delete(const ast::DeleteClause& del, LogicalPlan input);

std::vector<ast::PatternPart> clone_pattern_parts(const std::vector<ast::PatternPart>& parts);
std::vector<ast::SetItem> clone_set_items(const std::vector<ast::SetItem>& items);
std::vector<ast::RemoveItem> clone_remove_items(const std::vector<ast::RemoveItem>& items);

}  // namespace lumivale::cypher::planner
