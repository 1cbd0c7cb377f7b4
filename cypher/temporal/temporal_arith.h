// Arithmetic of durations with temporal values and numbers, as the value operators of the engine
// use it. Errors are CypherError of kind Type.
#pragma once

#include <optional>

#include "cypher/cypher_value.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// value + duration. Dates: months first (day clamped to the month's end), then the days and the
// whole days of the exact span; times of day wrap within one day; date-times carry the time into
// days and keep the offset, or take the one a named zone has at the new local time (placed as
// place_in_zone places it: a gap moves it forward); durations add component by component.
// Any other kind: Type error "cannot add duration to " + type name; leaving the calendar range:
// "date overflow adding days" or "date overflow adding months".
CypherValue date_add_duration(const CypherValue& value, const CypherDuration& duration);

// A duration of months, days and a span of nanoseconds split into seconds and a rest that both
// truncate toward zero (the rest carries the span's sign); "long overflow" when the seconds
// leave 64 bits.
CypherDuration duration_from_total(std::int64_t months, std::int64_t days, __int128 nanos);

// Months and days negated; the exact span negated as one nanosecond total and split again by
// truncating division, so the nanosecond part carries the sign of the span.
CypherDuration negate_duration(const CypherDuration& duration);

// Multiplication by a float: fractional months carried into days (30.436875 days a month) and
// fractional days into nanoseconds. Results beyond 64 bits: "long overflow".
CypherDuration duration_mul_float(const CypherDuration& duration, double factor);

// Division by a float with the same carrying; a zero divisor is the Type error "division by zero".
CypherDuration duration_div_number(const CypherDuration& duration, double divisor);

// The date `day` days after 1970-01-01 (negative: before), with years beyond +-260,000 held as a
// date plus 400-year cycles the way date_from_true_year holds them; none beyond the largest year.
std::optional<CypherDate> date_from_epoch_day(std::int64_t day);

}  // namespace lumivale::cypher::temporal
