// Offsets of named time zones from the system's zone database. Names match exactly.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// The offset in force in `zone` at the local date and time of day (whole seconds count). Type
// errors: "unknown timezone: " + name; "invalid time for tz resolution" for a time of a day or
// more; "ambiguous or invalid datetime in timezone" when the local time falls into a gap or an
// overlap, or lies outside the years the zone rules cover.
std::int32_t resolve_zone_offset(std::string_view zone, CalendarDate date, std::uint64_t nanos);

// An offset text ("+", "-", "Z", "z") as parse_utc_offset reads it, else a zone name and the
// offset that zone has at the current instant.
std::int32_t zone_offset_now(std::string_view text);

// True when the name is a zone of the database.
bool is_known_zone(std::string_view zone);

}  // namespace lumivale::cypher::temporal
