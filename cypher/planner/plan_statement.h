// The planning step of statement compilation: a parsed statement becomes its logical plan.
#pragma once

#include "cypher/ast/statement.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::planner {

// Queries go through the query planner; schema commands become their plan node with every field
// copied; SHOW statements stack their filters, YIELD and RETURN over the listing node. Throws
// the planner's CypherError unchanged.
planner::LogicalPlan plan_statement(const ast::Statement& statement,
                                    const planner::LabelPropertySet& hints);

}  // namespace lumivale::cypher::planner
