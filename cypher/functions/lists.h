// List, collection and path functions: sizes, heads and tails, range, keys and the coll.* family.
#pragma once

#include <span>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a list function; the count was checked by the dispatcher.
CypherValue list_function(std::string_view name, ListOp op, std::span<const CypherValue> args);

}  // namespace lumivale::cypher::functions
