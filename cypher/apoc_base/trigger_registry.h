// The added triggers: Cypher statements run after every statement that changed the graph. One
// process-wide list behind a reader-writer lock; nobody holds the lock while Cypher runs. Each
// trigger belongs to the database of the statement that added it and fires only for statements of
// that database, so one database's trigger never writes into another's graph.
// Kept in the engine (not apoc/): the executor fires the triggers after each writing statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::apoc_trigger {

struct Trigger {
  std::string name;
  std::string query;
  CypherValue::Map selector;  // only "phase" is read: "rollback" never runs
  CypherValue::Map params;    // replace the built trigger parameters of the same name
  bool paused = false;
  // The database it fires for, as front ends name it; empty in-process.
  std::string database;
};

// A deep copy.
Trigger clone_trigger(const Trigger& trigger);

// Stores the trigger at the end of the stored order, first removing the one of the same name and
// database (which is returned).
std::optional<Trigger> add_trigger(Trigger trigger);
// Removes and returns the trigger of that name and database, none when absent.
std::optional<Trigger> remove_trigger(std::string_view database, std::string_view name);
// Removes every trigger of the database and returns them in stored order.
std::vector<Trigger> take_all_triggers(std::string_view database);
// Sets or clears `paused` of the trigger of that name and database and returns a copy of it after
// the change, none when absent.
std::optional<Trigger> set_trigger_paused(std::string_view database, std::string_view name,
                                          bool paused);
// A copy of every trigger of the database, sorted by name bytes (a prefix first).
std::vector<Trigger> list_triggers(std::string_view database);
// Whether some trigger of the database is not paused. Costs one relaxed load while no trigger
// anywhere is active.
bool any_active_trigger(std::string_view database);

}  // namespace lumivale::cypher::apoc_trigger
