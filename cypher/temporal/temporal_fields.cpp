// Calendar, clock and offset components.
#include "cypher/temporal/temporal_fields.h"

#include <cstdlib>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher::temporal {
namespace {

CypherValue integer(std::int64_t v) { return CypherValue::integer(v); }

}  // namespace

std::optional<CypherValue> date_component(std::int64_t cycles, CalendarDate date,
                                          std::string_view name) {
  const unsigned month = date.month();
  if (name == "year") return integer(cycles * 400 + date.year());
  if (name == "month") return integer(month);
  if (name == "day") return integer(date.day());
  if (name == "quarter") return integer((month - 1) / 3 + 1);
  if (name == "dayOfQuarter") {
    const unsigned first_month = (month - 1) / 3 * 3 + 1;
    return integer(date.days - CalendarDate::from_ymd(date.year(), first_month, 1).days + 1);
  }
  if (name == "ordinalDay") return integer(ordinal_day_of(date));
  if (name == "dayOfWeek" || name == "weekDay") return integer(iso_weekday(date.days));
  if (name == "week") return integer(iso_week_of(date).second);
  if (name == "weekYear") return integer(cycles * 400 + iso_week_of(date).first);
  return std::nullopt;
}

std::optional<CypherValue> local_time_component(std::uint64_t nanos, std::string_view name) {
  const std::uint64_t sub = nanos % 1'000'000'000;
  const std::uint64_t secs = nanos / 1'000'000'000;
  if (name == "hour") return integer(static_cast<std::int64_t>(nanos / 3'600'000'000'000ULL));
  if (name == "minute") return integer(static_cast<std::int64_t>(secs % 3600 / 60));
  if (name == "second") return integer(static_cast<std::int64_t>(secs % 60));
  if (name == "millisecond") return integer(static_cast<std::int64_t>(sub / 1'000'000));
  if (name == "microsecond") return integer(static_cast<std::int64_t>(sub / 1'000));
  if (name == "nanosecond") return integer(static_cast<std::int64_t>(sub));
  return std::nullopt;
}

std::optional<CypherValue> time_component(std::uint64_t nanos, std::int32_t offset_secs,
                                          std::string_view name) {
  if (auto v = local_time_component(nanos, name)) return v;
  if (name == "offset" || name == "timezone") {
    return CypherValue::string(format_utc_offset(offset_secs));
  }
  if (name == "offsetMinutes") return integer(offset_secs / 60);
  if (name == "offsetSeconds") return integer(offset_secs);
  return std::nullopt;
}

std::string format_utc_offset(std::int32_t offset_secs) { return format_offset_text(offset_secs); }

}  // namespace lumivale::cypher::temporal
