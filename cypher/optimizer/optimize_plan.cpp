// Chooses the optimizer's path by whether the plan writes.
#include "cypher/optimizer/optimize_plan.h"

#include "cypher/optimizer/rewrite/pass_sequence.h"

namespace lumivale::cypher::optimizer {

planner::LogicalPlan optimize_plan(planner::LogicalPlan plan, const core::GraphAccess& graph,
                                   const planner::LabelPropertySet& hints) {
  const optimizer::RuleContext context{graph, hints};
  if (planner::plan_has_write_operator(plan)) {
    return optimizer::run_write_path(std::move(plan), context);
  }
  return optimizer::run_read_sequence(std::move(plan), context);
}

}  // namespace lumivale::cypher::optimizer
