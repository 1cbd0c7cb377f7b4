// Temporal text forms and extended-range dates.
#include "cypher/temporal/temporal_text.h"

#include <cstdio>
#include <cstdlib>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_fields.h"

namespace lumivale::cypher::temporal {
namespace {

std::string two(std::int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

// The nine-digit fraction without trailing zeros, empty for 0.
std::string fraction(std::uint64_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09llu", static_cast<unsigned long long>(nanos));
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

std::string year_text(std::int64_t year, bool always_signed) {
  char buf[32];
  const long long magnitude = std::llabs(static_cast<long long>(year));
  std::snprintf(buf, sizeof buf, "%04lld", magnitude);
  std::string out;
  if (year < 0) {
    out = "-";
  } else if (always_signed || year > 9999) {
    out = "+";
  }
  return out + buf;
}

}  // namespace

std::optional<CypherDate> date_from_true_year(std::int64_t year, unsigned month, unsigned day) {
  if (year < -kLargestYear || year > kLargestYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return std::nullopt;
  }
  if (year >= -kYearsWithoutCycles && year <= kYearsWithoutCycles) {
    return CypherDate{CalendarDate::from_ymd(static_cast<std::int32_t>(year), month, day), 0};
  }
  std::int64_t rem = year % 400;
  if (rem < 0) rem += 400;
  // The calendar repeats every 400 years, so the remainder year has the same leap rule.
  return CypherDate{CalendarDate::from_ymd(static_cast<std::int32_t>(rem), month, day),
                    (year - rem) / 400};
}

std::string format_date(const CypherDate& value) {
  const std::int64_t year = value.date.year() + 400 * value.cycles;
  return year_text(year, value.cycles != 0) + "-" + two(value.date.month()) + "-" +
         two(value.date.day());
}

std::string format_time_of_day(std::uint64_t nanos) {
  constexpr std::uint64_t kNanosPerHour = 3'600'000'000'000ULL;
  constexpr std::uint64_t kNanosPerMinute = 60'000'000'000ULL;
  const std::uint64_t hours = nanos / kNanosPerHour;
  const std::uint64_t minutes = nanos % kNanosPerHour / kNanosPerMinute;
  const std::uint64_t rest = nanos % kNanosPerMinute;
  std::string out =
      two(static_cast<std::int64_t>(hours)) + ":" + two(static_cast<std::int64_t>(minutes));
  if (rest != 0) {
    out += ":" + two(static_cast<std::int64_t>(rest / kNanosPerSecond));
    out += fraction(rest % kNanosPerSecond);
  }
  return out;
}

std::string format_datetime(const CypherDateTime& value) {
  std::string out = format_date(CypherDate{value.date, 0}) + "T" + format_time_of_day(value.nanos) +
                    format_utc_offset(value.offset_secs);
  if (value.tz_name) out += "[" + *value.tz_name + "]";
  return out;
}

std::string format_duration(const CypherDuration& value) {
  const __int128 span = total_nanos(value);
  if (value.months == 0 && value.days == 0 && span == 0) return "PT0S";
  std::string out = "P";
  if (value.months >= 12 || value.months <= -12) out += std::to_string(value.months / 12) + "Y";
  if (value.months % 12 != 0) out += std::to_string(value.months % 12) + "M";
  if (value.days != 0) out += std::to_string(value.days) + "D";
  if (span == 0) return out;
  out += "T";
  const std::string sign = span < 0 ? "-" : "";
  const unsigned __int128 magnitude = static_cast<unsigned __int128>(span < 0 ? -span : span);
  const unsigned __int128 seconds = magnitude / kNanosPerSecond;
  const auto nanos = static_cast<std::uint64_t>(magnitude % kNanosPerSecond);
  const auto hours = static_cast<std::uint64_t>(seconds / 3600);
  const auto minutes = static_cast<std::uint64_t>(seconds % 3600 / 60);
  const auto secs = static_cast<std::uint64_t>(seconds % 60);
  if (hours > 0) out += sign + std::to_string(hours) + "H";
  if (minutes > 0) out += sign + std::to_string(minutes) + "M";
  if (secs > 0 || nanos > 0) out += sign + std::to_string(secs) + fraction(nanos) + "S";
  return out;
}

std::string temporal_to_text(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Date:
      return format_date(value.as_date());
    case ValueKind::LocalTime:
      return format_time_of_day(value.as_local_time().nanos);
    case ValueKind::Time:
      return format_time_of_day(value.as_time().nanos) +
             format_utc_offset(value.as_time().offset_secs);
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      return format_date(CypherDate{v.date, v.cycles}) + "T" + format_time_of_day(v.nanos);
    }
    case ValueKind::DateTime:
      return format_datetime(value.as_date_time());
    case ValueKind::Duration:
      return format_duration(value.as_duration());
    default:
      return "";
  }
}

}  // namespace lumivale::cypher::temporal
