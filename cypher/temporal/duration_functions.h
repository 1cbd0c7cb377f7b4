// Distances between temporal values (duration.between and the in-forms), the epoch functions and
// format(). Failures are Type errors with fixed messages.
#pragma once

#include <span>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::temporal {

enum class Between : std::uint8_t { Full, Months, Days, Seconds };

// Null when either operand is null; "cannot compute duration between {TYPE} values" for a
// value that is not temporal.
CypherValue duration_between(Between form, const CypherValue& a, const CypherValue& b);

// datetime.fromepoch(seconds, nanoseconds) and datetime.fromepochmillis(milliseconds).
CypherValue datetime_from_epoch(std::span<const CypherValue> args);
CypherValue datetime_from_epoch_millis(std::span<const CypherValue> args);

// format(value, pattern).
CypherValue format_temporal(std::span<const CypherValue> args);

}  // namespace lumivale::cypher::temporal
