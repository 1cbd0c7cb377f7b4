// The one total order of runtime values that sorting, min/max and ordered aggregates use. Values
// of kinds that cannot be compared are ordered by a fixed rank of their kind, so it never fails.
#pragma once

#include <cstdint>
#include <optional>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::executor {

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

// Lists element-wise then by length; same-kind scalars and temporal values by value or instant;
// everything else by kind rank (maps and bytes first, ..., NaN, then null last).
Ordering compare_values(const CypherValue& a, const CypherValue& b);

// The order of two values of comparable kinds, none when the pair is incomparable.
std::optional<Ordering> compare_same_kind(const CypherValue& a, const CypherValue& b);

}  // namespace lumivale::cypher::executor
