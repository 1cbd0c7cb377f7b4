// One item of SET (or of MERGE's ON CREATE / ON MATCH lists) applied through the statement's
// write view, with the environment kept in step: after a write the variable holds the entity as
// it now is, so later items of the clause see the change.
#pragma once

#include <cstdint>
#include <span>

#include "cypher/ast/pattern.h"
#include "cypher/ast/query.h"
#include "cypher/eval/eval_in_env.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Writes the item, counts it, rebinds the variable to the materialised entity and runs the
// constraint check of the change. An unbound or null variable does nothing. Throws Type
// "InvalidPropertyType" for a value that cannot be stored, "SET expected a node or relationship,
// got T", "SET label expected a node, got T", "SET dynamic label must evaluate to STRING, got T",
// "SET n[key] = …: key must evaluate to STRING, got T", "expected map for properties, got T",
// the evaluator's errors, store errors and constraint violations as CypherError.
void apply_set_item(const ast::SetItem& item, eval::BindingMap& env, core::GraphAccess& graph);

// The items of one SET clause in order, as apply_set_item each; a run of property items on one
// variable whose values read only literals and parameters is written as one change of the entity
// (counted, rebound and checked once).
void apply_set_items(std::span<const ast::SetItem> items, eval::BindingMap& env,
                     core::GraphAccess& graph);

// REMOVE n:L / REMOVE n.key for one row's environment, counted and rebound the same way.
void apply_remove_item(const ast::RemoveItem& item, eval::BindingMap& env,
                       core::GraphAccess& graph);

}  // namespace lumivale::cypher::operators
