// Offsets of named time zones from the system's zone database. Names match exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// The offset in force in `zone` at the local date and time of day (whole seconds count). Type
// errors: "unknown timezone: " + name; "invalid time for tz resolution" for a time of a day or
// more; "ambiguous or invalid datetime in timezone" when the local time falls into a gap or an
// overlap, or lies outside the years the zone rules cover.
std::int32_t resolve_zone_offset(std::string_view zone, CalendarDate date, std::uint64_t nanos);

// A local date and time of day placed in a zone, the way computed values are: a time in a gap moves
// forward by the gap's length (carrying into the next day when it must), one in an overlap keeps
// `preferred` when that is one of its two offsets, else takes the earlier one (so adding nothing
// to a value in an overlap keeps its instant). Type errors as resolve_zone_offset, less the
// ambiguity.
struct ZonedLocal {
  CalendarDate date;
  std::uint64_t nanos = 0;
  std::int32_t offset_secs = 0;
};
ZonedLocal place_in_zone(std::string_view zone, CalendarDate date, std::uint64_t nanos,
                         std::optional<std::int32_t> preferred = std::nullopt);

// The offset `zone` has at the instant `epoch_seconds` after 1970-01-01T00:00Z.
std::int32_t zone_offset_at_instant(std::string_view zone, std::int64_t epoch_seconds);

// An offset text ("+", "-", "Z", "z") as parse_utc_offset reads it, else a zone name and the
// offset that zone has at the current instant.
std::int32_t zone_offset_now(std::string_view text);

// True when the name is a zone of the database.
bool is_known_zone(std::string_view zone);

}  // namespace lumivale::cypher::temporal
