// A MATCH pattern (comma-separated parts) on top of an input plan: chains re-anchored at a bound
// node, each part planned and grafted onto the rows it expands from or joined by a product with
// identity filters, and shortest-path parts planned directly.
#pragma once

#include <vector>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::planner {

// Rewrites simple chains so that they start at a node the rows already carry: with b bound,
// (a)-[:R]->(b)-[:S]->(c) becomes (b)<-[:R]-(a), (b)-[:S]->(c). Parts with a path variable, a
// path selector or list groups are copied unchanged.
std::vector<ast::PatternPart> reanchor_pattern_parts(const std::vector<ast::PatternPart>& parts,
                                                     const BoundSet& bound);

// Plans the parts over `input` (an EmptyRow input counts as none). Throws CypherError
// (Semantic) for a shortest-path part it cannot plan.
LogicalPlan plan_match_pattern(const std::vector<ast::PatternPart>& parts, LogicalPlan input,
                               const BoundSet& bound, const LabelPropertySet& hints);

}  // namespace lumivale::cypher::planner
