// Text parsers of the temporal kinds, one per kind, wherever the text comes from (constructor
// arguments, "timezone" entries, temporal values stored as marked texts). Each returns the value or
// throws a CypherError of kind Type with the fixed message of the first fault; none keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// Calendar, ordinal and week dates, basic and extended; signed years up to nine digits.
CypherDate parse_date_text(std::string_view text);
// A time of day, not trimmed: 10, 1030, 10:30, 103045.5, 10:30:45.123456789.
std::uint64_t parse_time_of_day(std::string_view text);
// The digits after a decimal point as nanoseconds: padded or cut to nine, never rounded.
std::uint32_t parse_fraction_digits(std::string_view digits);
// "Z", "+05", "+0530", "-05:30:15", or empty (0). Hours 0-23, minutes and seconds 0-59.
std::int32_t parse_utc_offset(std::string_view text);
// The time part and the offset part of a time text (the offset possibly empty).
std::pair<std::string_view, std::string_view> split_time_offset(std::string_view text);

CypherLocalTime parse_local_time_text(std::string_view text);  // trimmed time of day
CypherTime parse_time_text(std::string_view text);
CypherLocalDateTime parse_local_datetime_text(std::string_view text);
// The zone name in brackets is resolved at the local date and time unless an offset is given.
CypherDateTime parse_datetime_text(std::string_view text);
// The designator form (P1Y2M3W4DT5H6M7.5S, fractions carried down) and the alternative form
// (P2012-02-03T04:05:06.5).
CypherDuration parse_duration_text(std::string_view text);

// The temporal value of a stored text, none when the text is not of its kind's form (it then
// stays a string).
template <class Parse>
auto try_parse(Parse parse, std::string_view text) -> std::optional<decltype(parse(text))> {
  try {
    return parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lumivale::cypher::temporal
