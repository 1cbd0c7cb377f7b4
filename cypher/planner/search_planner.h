// A MATCH with SEARCH: the pattern's single node found through a vector index, then the tests
// its node pattern demands.
#pragma once

#include <vector>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// VectorSearch over `input`, then Filters for the node's labels, dynamic labels, inline
// properties and inline WHERE. Throws CypherError (Semantic) when the pattern is not one node
// bound to the search's binding, or the query vector reads the binding.
LogicalPlan plan_search(const std::vector<ast::PatternPart>& parts, const ast::SearchClause& search,
                        LogicalPlan input);

}  // namespace lumivale::cypher::planner
