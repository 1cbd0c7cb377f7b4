// User date-time patterns (yyyy-MM-dd, HH:mm:ss.SSS, d MMM yyyy): converted into a token string
// ("%Y-%m-%d") that renders a value or reads a text. The token set and the English names are ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// Never fails: letters without a meaning produce nothing, quoted text is literal, "%" is "%%".
std::string convert_pattern(std::string_view pattern);

// The token string applied to a date and/or a time of day. A token that needs a part the value
// lacks (or "%z", as no offset is passed) is the Type error "format() pattern is incompatible
// with the value".
std::string render_formatted(std::string_view tokens, const std::optional<CalendarDate>& date,
                             const std::optional<std::uint64_t>& nanos);

// What a text read against a token string determines.
struct PatternFields {
  CalendarDate date;
  std::uint64_t nanos = 0;
};

// Reads `text` against the converted `pattern`; a date is required, and a time of day too when
// `need_time`. On failure returns none and sets `reason` ("premature end of input", "trailing
// input", "input contains invalid characters", "input is out of range", "input is not enough
// for unique date and time", "no possible date and time matching input").
std::optional<PatternFields> read_with_pattern(std::string_view text, std::string_view pattern,
                                               bool need_time, std::string& reason);

// A local date and time from a text and a user pattern; failure is the Type error
// "cannot parse '<text>' with pattern '<pattern>': <reason>".
CypherLocalDateTime parse_with_pattern(std::string_view text, std::string_view pattern);

}  // namespace lumivale::cypher::temporal
