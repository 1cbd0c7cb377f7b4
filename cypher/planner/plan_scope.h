// Copies of a plan's own scope that lend, rather than copy, the bodies nested in it.
#pragma once

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// A copy of the nodes that run in `plan`'s own scope; the bodies planned on their own empty row
// (optional match, FOREACH and CALL bodies) are not copied: their slots in the copy hold
// `plan`'s own nodes. `plan` must outlive the copy and stay unchanged meanwhile, and the copy is
// handed to release_bodies() before it is destroyed.
LogicalPlan clone_scope(const LogicalPlan& plan);
// Empties the body slots of a clone_scope() copy without destroying what they point to.
void release_bodies(LogicalPlan& copy);

// A clone_scope() copy that releases its lent bodies when it goes.
struct ScopeCopy {
  explicit ScopeCopy(const LogicalPlan& source) : plan(clone_scope(source)) {}
  ScopeCopy(const ScopeCopy&) = delete;
  ScopeCopy& operator=(const ScopeCopy&) = delete;
  ~ScopeCopy() { release_bodies(plan); }
  LogicalPlan plan;
};

}  // namespace lumivale::cypher::planner
