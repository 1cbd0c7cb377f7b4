// Temporal text forms and extended-range dates.
#include "cypher/temporal/temporal_text.h"

#include <cstdlib>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_fields.h"

namespace lumivale::cypher::temporal {
namespace {

// Values are written digit by digit: the text of every temporal value goes through here.
void append_two(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// At least `width` digits.
void append_digits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

// The nine-digit fraction without trailing zeros, nothing for 0.
void append_fraction(std::string& out, std::uint64_t nanos) {
  if (nanos == 0) return;
  int digits = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  out.push_back('.');
  append_digits(out, nanos, digits);
}

void append_year(std::string& out, std::int64_t year, bool always_signed) {
  if (year < 0) {
    out.push_back('-');
  } else if (always_signed || year > 9999) {
    out.push_back('+');
  }
  append_digits(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

void append_date(std::string& out, const CypherDate& value) {
  const Ymd ymd = value.date.ymd();
  append_year(out, ymd.year + 400 * value.cycles, value.cycles != 0);
  out.push_back('-');
  append_two(out, ymd.month);
  out.push_back('-');
  append_two(out, ymd.day);
}

void append_time_of_day(std::string& out, std::uint64_t nanos) {
  constexpr std::uint64_t kNanosPerHour = 3'600'000'000'000ULL;
  constexpr std::uint64_t kNanosPerMinute = 60'000'000'000ULL;
  append_digits(out, nanos / kNanosPerHour, 2);
  out.push_back(':');
  append_two(out, nanos % kNanosPerHour / kNanosPerMinute);
  const std::uint64_t rest = nanos % kNanosPerMinute;
  if (rest != 0) {
    out.push_back(':');
    append_two(out, rest / kNanosPerSecond);
    append_fraction(out, rest % kNanosPerSecond);
  }
}

void append_offset(std::string& out, std::int32_t offset_secs) {
  if (offset_secs == 0) {
    out.push_back('Z');
    return;
  }
  const std::uint64_t magnitude = static_cast<std::uint64_t>(
      offset_secs < 0 ? -static_cast<std::int64_t>(offset_secs) : offset_secs);
  out.push_back(offset_secs < 0 ? '-' : '+');
  append_digits(out, magnitude / 3600, 2);
  out.push_back(':');
  append_two(out, magnitude % 3600 / 60);
  if (magnitude % 60 != 0) {
    out.push_back(':');
    append_two(out, magnitude % 60);
  }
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
  std::string out;
  append_date(out, value);
  return out;
}

std::string format_time_of_day(std::uint64_t nanos) {
  std::string out;
  append_time_of_day(out, nanos);
  return out;
}

std::string format_datetime(const CypherDateTime& value) {
  std::string out;
  out.reserve(32 + (value.tz_name ? value.tz_name->size() : 0));
  append_date(out, CypherDate{value.date, 0});
  out.push_back('T');
  append_time_of_day(out, value.nanos);
  append_offset(out, value.offset_secs);
  if (value.tz_name) {
    out.push_back('[');
    out += *value.tz_name;
    out.push_back(']');
  }
  return out;
}

std::string format_offset_text(std::int32_t offset_secs) {
  std::string out;
  append_offset(out, offset_secs);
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
  if (secs > 0 || nanos > 0) {
    out += sign + std::to_string(secs);
    append_fraction(out, nanos);
    out += "S";
  }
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
