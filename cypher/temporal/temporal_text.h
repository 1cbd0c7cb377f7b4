// The text forms of temporal values. They are exact: stored temporal properties are read back
// from these texts, so every form must parse to the value it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cypher/cypher_value.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// The largest true-year magnitude a date holds without a cycle count.
inline constexpr std::int64_t kYearsWithoutCycles = 260000;
inline constexpr std::int64_t kLargestYear = 999999999;

// A date of any year up to +-999,999,999: years beyond +-260,000 are held as the year modulo
// 400 plus a count of 400-year cycles. None for an invalid month or day or a year out of range.
std::optional<CypherDate> date_from_true_year(std::int64_t year, unsigned month, unsigned day);

// 2024-03-05, +12345-01-01, -0001-01-01; with cycles the true year, always signed.
std::string format_date(const CypherDate& date);
// 12:00, 12:00:05, 12:00:00.5 (hours not reduced modulo 24).
std::string format_time_of_day(std::uint64_t nanos);
// The date (no cycles), "T", the time, the offset and "[zone]" when named.
std::string format_datetime(const CypherDateTime& value);
// "Z" for zero, else sign, HH:MM and :SS when the seconds are not zero.
std::string format_offset_text(std::int32_t offset_secs);
// An ISO 8601 period: P1Y2M, P-1Y-2M, PT-1H-30M, PT1.5S, P3DT4H, PT0S.
std::string format_duration(const CypherDuration& value);
// The text of a temporal value; empty for any other kind.
std::string temporal_to_text(const CypherValue& value);
// The same text appended to `out`; nothing for any other kind.
void append_temporal_text(std::string& out, const CypherValue& value);

}  // namespace lumivale::cypher::temporal
