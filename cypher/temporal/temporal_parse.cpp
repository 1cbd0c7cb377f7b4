// The temporal text grammar is not part of the engine yet: every text is refused, so a stored
// temporal string reads back as the plain string it is, which is the documented fallback.
#include "cypher/temporal/temporal_parse.h"

namespace lumivale::cypher::temporal {

std::optional<CypherDate> parse_date_text(std::string_view) { return std::nullopt; }
std::optional<CypherLocalTime> parse_local_time_text(std::string_view) { return std::nullopt; }
std::optional<CypherTime> parse_time_text(std::string_view) { return std::nullopt; }
std::optional<CypherLocalDateTime> parse_local_date_time_text(std::string_view) {
  return std::nullopt;
}
std::optional<CypherDateTime> parse_date_time_text(std::string_view) { return std::nullopt; }
std::optional<CypherDuration> parse_duration_text(std::string_view) { return std::nullopt; }

}  // namespace lumivale::cypher::temporal
