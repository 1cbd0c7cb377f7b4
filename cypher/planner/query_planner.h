// The planner's spine: a whole query with its UNION branches, one single query part by part,
// and every clause of a part in order on top of the plan built so far, keeping the set of
// variables the rows carry.
#pragma once

#include <vector>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::planner {

// What follows a clause list: the part's WITH, the final RETURN (possibly absent) or nothing
// (a FOREACH body). Only the UNWIND liveness analysis reads it.
struct ProjectionContext {
  enum class Kind { With, Return, None };
  Kind kind = Kind::None;
  const ast::WithClause* with = nullptr;
  const ast::ReturnClause* ret = nullptr;
};

// Plans a whole query (unions nest to the left). Throws CypherError; no partial plan survives.
// Fails with "query plan is too deep (more than 10000 levels)" past the depth limit.
LogicalPlan plan_query(const ast::RegularQuery& query, const LabelPropertySet& hints);

// Plans one single query from EmptyRow; the names in `bound` are held by the row it starts
// from (a subquery body's outer row).
LogicalPlan plan_single_query(const ast::SingleQuery& query, const LabelPropertySet& hints,
                              const BoundSet& bound = {});

// A MATCH clause with its WHERE over EmptyRow whose row already holds `bound`: the body of a
// pattern subquery. Throws CypherError.
LogicalPlan plan_match_clause(const ast::MatchClause& match, const BoundSet& bound,
                              const LabelPropertySet& hints);

// Plans the clauses of one part in order over `input`, adding what they bind to `bound`.
LogicalPlan plan_clauses(const std::vector<ast::Clause>& clauses, LogicalPlan input,
                         BoundSet& bound, const LabelPropertySet& hints,
                         const ProjectionContext& context);

}  // namespace lumivale::cypher::planner
