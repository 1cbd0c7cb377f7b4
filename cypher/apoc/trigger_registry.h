// The installed triggers: Cypher statements run after every statement that changed the graph.
// One process-wide list behind a reader-writer lock; nobody holds the lock while Cypher runs.
#pragma once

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
};

// Adds the trigger, replacing one of the same name.
void install_trigger(Trigger trigger);
// False when no trigger has the name.
bool remove_trigger(std::string_view name);
void remove_all_triggers();
// A copy of every trigger, sorted by name.
std::vector<Trigger> list_triggers();
// Whether some trigger is not paused.
bool any_active_trigger();

}  // namespace lumivale::cypher::apoc_trigger
