// The temporal constructors date(), localtime(), time(), localdatetime(), datetime() and
// duration() given arguments: a text, a text and a pattern, a map of components or another
// temporal value. The argument-less clock forms belong to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::temporal {

enum class TemporalKind : std::uint8_t { Date, LocalTime, Time, LocalDateTime, DateTime, Duration };

// Type errors carry the fixed messages ("date() expects 0, 1, or 2 arguments",
// "date() cannot convert INTEGER to date", "invalid ISO week date", the parsers' messages, ...).
CypherValue construct_temporal(TemporalKind kind, std::span<const CypherValue> args);

// The UTC date-time `nanos` nanoseconds after 1970-01-01T00:00Z ("date overflow adding days" when
// its date leaves the calendar range).
CypherValue date_time_from_epoch_nanos(__int128 nanos);

// The parts a temporal value carries: a date with cycles, a time of day, an offset, a zone name.
struct TemporalParts {
  std::optional<CypherDate> date;
  std::optional<std::uint64_t> nanos;
  std::optional<std::int32_t> offset;
  std::optional<std::string> zone;
};
// None for a value that is not a date, time or date-time (a Duration included).
std::optional<TemporalParts> temporal_parts(const CypherValue& value);

// An Integer, or a Float truncated toward zero (NaN 0, saturating); none for anything else.
std::optional<std::int64_t> integer_component(const CypherValue& value);

}  // namespace lumivale::cypher::temporal
