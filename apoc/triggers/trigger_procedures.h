// The apoc.trigger.* procedures: add, replace, pause, resume, list and remove the triggers of the
// calling statement's database. The forms that take a database name first (install, drop,
// dropAll, start, stop) never evaluate it: a trigger belongs to the database it was added on.
#pragma once

#include <span>
#include <vector>

#include "cypher/apoc_base/trigger_registry.h"
#include "cypher/operators/call/procedure_row.h"

namespace lumivale::apoc {

// One row per trigger, in order: name, query, selector, params, installed (always true), paused.
std::vector<cypher::operators::ProcedureRow> trigger_rows(
    std::span<const cypher::apoc_trigger::Trigger> triggers);

// Installs the handler of the triggers family.
void install_trigger_procedures();

}  // namespace lumivale::apoc
