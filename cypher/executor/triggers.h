// Triggers after writes: a statement run to completion records what it changed, then every
// installed, unpaused trigger runs in the same transaction and on the same thread with
// parameters that describe the changes. A failing trigger fails the statement, so its caller
// rolls back the statement's own changes with the trigger's.
#pragma once

#include <functional>
#include <vector>

#include "core/graph/events.h"
#include "cypher/apoc/trigger_registry.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

// Runs the statement through `run`, capturing its changes when some trigger is active and this
// thread is not already running triggers, then runs the triggers. Throws the statement's error,
// or Runtime "trigger `name` failed: " + the inner error's text.
QueryResult run_plan_with_triggers(const core::GraphAccess& graph,
                                   const std::function<QueryResult()>& run);

// Runs `triggers` (in order) over the changes; throws as above.
void run_triggers(const std::vector<core::ChangeEvent>& events, const core::GraphAccess& graph,
                  const std::vector<apoc_trigger::Trigger>& triggers);

}  // namespace lumivale::cypher::executor
