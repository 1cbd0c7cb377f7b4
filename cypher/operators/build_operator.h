// Lowering of a logical plan into its tree of pull operators, and the writing-plan test that
// decides between the streaming and the eager LIMIT.
#pragma once

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The operator tree of `plan`, which must outlive it (operators borrow names and expressions).
// Never fails: a plan node without an operator yet becomes one whose first pull fails with the
// Runtime error "internal error: <name> is not supported yet".
OperatorPtr build_operator(const planner::LogicalPlan& plan);

// Whether a node of this kind creates, changes or deletes data or schema itself (procedures
// aside, which write by name).
bool is_writing_kind(planner::LogicalPlan::Kind kind);

// Whether the plan creates, changes or deletes data or schema anywhere: every child is walked,
// both sides of joins and unions, FOREACH and subquery bodies included.
bool plan_has_writes(const planner::LogicalPlan& plan);

// Whether the plan calls a procedure whose effect is admin anywhere (walked as above): such a plan
// runs only for an ADMIN role.
bool plan_needs_admin(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::operators
