// date.truncate, time.truncate, localtime.truncate, localdatetime.truncate and
// datetime.truncate: a value cut down to the start of a unit, then finer components from a map.
#pragma once

#include <span>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::temporal {

enum class TruncateKind : std::uint8_t { Date, Time, LocalTime, LocalDateTime, DateTime };

// The arguments as the call gave them: unit, value and an optional map.
CypherValue truncate_temporal(TruncateKind kind, std::span<const CypherValue> args);

}  // namespace lumivale::cypher::temporal
