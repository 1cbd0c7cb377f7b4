#include "cypher/operators/aggregate/expand_pushdown.h"

#include "core/graph/graph_access.h"

namespace lumivale::cypher::operators {

struct ExpandPushdown::Tests {};

ExpandPushdown::ExpandPushdown(const std::vector<const ast::Expr*>& predicates,
                               const planner::ExpandFields& e, core::Direction direction,
                               const std::vector<ExpandSpec>& specs)
    : residual_(predicates) {
  (void)e, (void)direction, (void)specs;
}

ExpandPushdown::~ExpandPushdown() = default;

bool ExpandPushdown::admits(const core::GraphAccess& graph, const core::AdjacentEdge& candidate,
                            bool& unknown) {
  (void)graph, (void)candidate, (void)unknown;
  return true;
}

}  // namespace lumivale::cypher::operators
