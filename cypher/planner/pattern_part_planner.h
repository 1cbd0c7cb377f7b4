// One pattern part (start node, then relationship and node steps) as a plan fragment: a scan or
// the input rows, one expansion per step, a Filter right above the operator that binds each
// tested variable, and the predicates that need variables bound outside the fragment.
#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// (label, property) pairs that carry a node property index; a composite index is one pair whose
// property joins the member keys with U+001F.
using LabelPropertySet = std::set<std::pair<std::string, std::string>>;
// Variable names the rows carry at a point of the query.
using BoundSet = std::unordered_set<std::string>;

struct PatternPartPlan {
  // (fresh name, bound variable): the fragment matched the bound variable again under the fresh
  // name; the caller makes the two the same entity.
  std::vector<std::pair<std::string, std::string>> identity_pairs;
  LogicalPlan plan;
  // The fragment's deepest node is an EmptyRow standing for the input rows (see graft_input).
  bool seeded = false;
  // Applied by the caller, in order, above the combined plan.
  std::vector<ast::Expr> residual_predicates;
  // The relationships (or relationship lists) this part matches afresh, not re-checks of bound
  // ones. The caller keeps them apart from those of the other parts.
  std::vector<std::string> matched_rels;
};

// Plans one non-shortest-path part. `bound` holds the names bound before the part.
PatternPartPlan plan_pattern_part(const ast::PatternPart& part, const BoundSet& bound,
                                  const LabelPropertySet& indexes);

// Puts `input` in the place of the EmptyRow leaf at the bottom of a seeded fragment's chain.
LogicalPlan graft_input(LogicalPlan fragment, LogicalPlan input);

// The plan direction of a pattern direction.
Direction plan_direction(ast::PatternDirection d);

}  // namespace lumivale::cypher::planner
