// The clock functions of the five temporal kinds, timestamp() and session_user().
#pragma once

#include <span>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The clock's reading as a value of the kind, in the operating system's local zone. A first
// argument that is null gives null; other arguments are ignored.
CypherValue clock_value(ClockKind kind, bool realtime, std::span<const CypherValue> args);

// The statement instant in whole milliseconds since the epoch.
CypherValue statement_timestamp();

// The executing statement's session user, null when there is none.
CypherValue session_user();

}  // namespace lumivale::cypher::functions
