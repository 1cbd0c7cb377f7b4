// Components of temporal values read by property access (the year of a date, the minute of a
// time, the offset of a zoned time). Each accessor answers none for a name it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// "year" (cycles included), "month", "day", "quarter", "dayOfQuarter", "ordinalDay",
// "dayOfWeek", "weekDay", "week", "weekYear"; names match exactly.
std::optional<CypherValue> date_component(std::int64_t cycles, CalendarDate date,
                                          std::string_view name);

// "hour", "minute", "second", "millisecond", "microsecond", "nanosecond".
std::optional<CypherValue> local_time_component(std::uint64_t nanos, std::string_view name);

// The local-time names plus "offset", "timezone", "offsetMinutes" and "offsetSeconds".
std::optional<CypherValue> time_component(std::uint64_t nanos, std::int32_t offset_secs,
                                          std::string_view name);

// "Z" for zero, else sign, HH:MM and :SS when the seconds are not zero ("+02:00", "-01:30").
std::string format_utc_offset(std::int32_t offset_secs);

}  // namespace lumivale::cypher::temporal
