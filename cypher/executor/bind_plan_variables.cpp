// The statement's layout: the operators' layout walk plus the fixed columns of SHOW commands.
#include "cypher/executor/bind_plan_variables.h"

#include "cypher/executor/plan_execution.h"
#include "cypher/operators/plan_layout.h"

namespace lumivale::cypher::executor {

void bind_plan_variables(const planner::LogicalPlan& plan, frame::FrameLayout& layout) {
  operators::bind_plan_layout(plan, layout,
                              [](const planner::LogicalPlan& node, frame::FrameLayout& out) {
                                for (std::string_view name : show_command_columns(node)) {
                                  out.add_variable(name, frame::kGenericBindingKind);
                                }
                              });
}

}  // namespace lumivale::cypher::executor
