// Text parsers of the temporal kinds: each takes the text that follows a "__cypher_…:" prefix of
// a stored property and gives the value, or none when the text is not of that kind's form.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

std::optional<CypherDate> parse_date_text(std::string_view text);
std::optional<CypherLocalTime> parse_local_time_text(std::string_view text);
std::optional<CypherTime> parse_time_text(std::string_view text);
std::optional<CypherLocalDateTime> parse_local_date_time_text(std::string_view text);
std::optional<CypherDateTime> parse_date_time_text(std::string_view text);
std::optional<CypherDuration> parse_duration_text(std::string_view text);

}  // namespace lumivale::cypher::temporal
