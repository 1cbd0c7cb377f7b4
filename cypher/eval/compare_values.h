// The one total order of runtime values that sorting, min/max and ordered aggregates use. Values
// of kinds that cannot be compared are ordered by a fixed rank of their kind, so it never fails.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::eval {

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

// Lists element-wise then by length; numbers by exact value (an integer is never rounded to a
// double); same-kind scalars and temporal values by value or instant;
// everything else by kind rank (maps and bytes first, ..., NaN, then null last).
Ordering compare_values(const CypherValue& a, const CypherValue& b);

// The order of two values of comparable kinds, none when the pair is incomparable.
std::optional<Ordering> compare_same_kind(const CypherValue& a, const CypherValue& b);

// The order every stable sort uses: agrees with compare_values wherever that answers Less or
// Greater, and splits its non-transitive ties into a strict weak order. Numbers of one rank are
// compared exactly (a large integer and the float it rounds to are not tied), and numbers,
// dates, local times, times, local date-times, date-times and durations follow each other in
// that order instead of tying; the same holds inside lists. Never fails, never allocates.
Ordering compare_for_sort(const CypherValue& a, const CypherValue& b);

// An integer against a non-NaN float, exactly (compare_for_sort's order of the pair). Converting
// the integer to a double would tie 2^53 + 1 with 2^53, while 2^53 and 2^53 + 1 differ, and
// sorting needs ties to be transitive.
inline Ordering order_integer_float(std::int64_t i, double d) {
  if (d >= 9223372036854775808.0) return Ordering::Less;
  if (d < -9223372036854775808.0) return Ordering::Greater;
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? Ordering::Less : Ordering::Greater;
  const double rest = d - t;
  if (rest > 0) return Ordering::Less;
  return rest < 0 ? Ordering::Greater : Ordering::Equal;
}

}  // namespace lumivale::cypher::eval
