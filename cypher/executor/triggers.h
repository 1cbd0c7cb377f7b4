// Triggers after writes: a statement run to completion records what it changed, then every
// installed, unpaused trigger runs in the same transaction and on the same thread with
// parameters that describe the changes. A failing trigger fails the statement, so its caller
// rolls back the statement's own changes with the trigger's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/events.h"
#include "cypher/apoc_base/trigger_registry.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

// The one rule for every way a statement runs, to completion or as a stream pulled bit by bit:
// record what its steps change, then fire the triggers over it before the statement reports
// success. Statements started while another's changes are recorded (or while triggers run) add
// to that statement's record instead of keeping their own.
class TriggerCapture {
 public:
  // Whether a statement of `database` starting now on this thread keeps its own record: some
  // trigger of the database is active, no trigger runs on the thread and nothing records already.
  static bool due(std::string_view database);

  // A record for a statement of `database`: only that database's triggers fire over it.
  explicit TriggerCapture(std::string database) : database_(std::move(database)) {}

  // Runs one step of the statement with capture on and keeps what it changed. A step that throws
  // fails the statement: everything kept is dropped and fire() does nothing.
  void record(const std::function<void()>& step);

  // Runs the database's unpaused triggers, in name order, over the changes kept (none: nothing
  // runs) and
  // forgets them. Throws Runtime "trigger `name` failed: " + the inner error's text. Call it with
  // the statement's query context installed.
  void fire(const core::GraphAccess& graph);

 private:
  std::string database_;
  std::vector<core::ChangeEvent> events_;
  bool failed_ = false;
};

// Runs the statement of `database` through `run`, capturing its changes when
// TriggerCapture::due(database), then runs the database's triggers. Throws the statement's error,
// or Runtime "trigger `name` failed: " + the inner error's text.
QueryResult run_plan_with_triggers(const core::GraphAccess& graph, std::string_view database,
                                   const std::function<QueryResult()>& run);

// Runs `triggers` (in order) over the changes; throws as above.
void run_triggers(const std::vector<core::ChangeEvent>& events, const core::GraphAccess& graph,
                  const std::vector<apoc_trigger::Trigger>& triggers);

}  // namespace lumivale::cypher::executor
