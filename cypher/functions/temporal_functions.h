// The temporal arms of the dispatcher: constructors given arguments, duration(), the epoch
// functions, duration.between and its in-forms, format() and the five truncations.
#pragma once

#include <span>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// date(), time(), localtime(), localdatetime(), datetime() with at least one argument.
CypherValue temporal_constructor(ClockKind kind, std::span<const CypherValue> args);

CypherValue temporal_function(TemporalOp op, std::span<const CypherValue> args);

}  // namespace lumivale::cypher::functions
