// Turning node and relationship references into full values before a value leaves the engine,
// and the two small rules that name result columns.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/materialize.h"

namespace lumivale::cypher::eval {

// A NodeRef or EdgeRef as a full value. A node that cannot be read (deleted, or not visible)
// becomes null; a relationship that cannot be read keeps its ids and type and has no properties.
// Any other value comes back unchanged.
CypherValue materialize_reference(CypherValue value, const core::GraphAccess& graph);

// The names of the used slots, in slot order, without the engine's generated names.
std::vector<std::string> visible_column_names(std::span<const std::string> names,
                                              std::span<const bool> used);

}  // namespace lumivale::cypher::eval
