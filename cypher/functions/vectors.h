// Vector functions over lists of numbers: building, distances by metric, norm and dimensions.
#pragma once

#include <span>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a vector function; the count was checked by the dispatcher.
CypherValue vector_function(std::string_view name, VectorOp op, std::span<const CypherValue> args);

}  // namespace lumivale::cypher::functions
