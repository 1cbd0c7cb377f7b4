// The plain records carried by the six temporal kinds of a runtime value, and the calendar date
// they share. Field meanings, units and ranges are those every temporal routine relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivale::cypher::temporal {

struct Ymd {
  std::int32_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

namespace calendar_detail {

// Every date and day count goes through these two conversions, so the common range is inlined
// and computed in 32-bit arithmetic over a calendar shifted forward by whole 400-year eras (all
// operands non-negative, divisions by constants only). Values beyond it take the general form.
inline constexpr std::uint32_t kShiftEras = 700;
inline constexpr std::int64_t kShiftDays = 719468 + 146097 * std::int64_t{kShiftEras};
inline constexpr std::int32_t kShiftYears = 400 * kShiftEras;

Ymd civil_from_days_general(std::int64_t days);
std::int32_t days_from_civil_general(std::int32_t year, unsigned month, unsigned day);

inline Ymd civil_from_days(std::int32_t days) {
  const std::int64_t shifted = days + kShiftDays;
  if (shifted < 0 || shifted >= (std::int64_t{1} << 30)) [[unlikely]] {
    return civil_from_days_general(days);
  }
  // Counted from 1 March of a shifted year 0: centuries, then years, then the March-based month.
  const std::uint32_t n1 = 4 * static_cast<std::uint32_t>(shifted) + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint64_t p = std::uint64_t{2939745} * ((n1 % 146097) | 3);
  const auto year_of_century = static_cast<std::uint32_t>(p >> 32);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p) / 2939745 / 4;
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16;
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  return Ymd{static_cast<std::int32_t>(100 * century + year_of_century) - kShiftYears +
                 (january_or_february ? 1 : 0),
             january_or_february ? month - 12 : month, day};
}

inline std::int32_t days_from_civil(std::int32_t year, unsigned month, unsigned day) {
  if (year <= -kShiftYears || year > 1'000'000 || month > 14 || day > 32) [[unlikely]] {
    return days_from_civil_general(year, month, day);
  }
  const std::uint32_t before_march = month <= 2 ? 1 : 0;
  const std::uint32_t y = static_cast<std::uint32_t>(year + kShiftYears) - before_march;
  const std::uint32_t m = before_march != 0 ? month + 12 : month;
  const std::uint32_t century = y / 100;
  const std::uint32_t year_days = 1461 * y / 4 - century + century / 4;
  const std::uint32_t month_days = (979 * m - 2919) / 32;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(year_days + month_days + day) -
                                   (kShiftDays + 1));
}

}  // namespace calendar_detail

// A proleptic Gregorian (ISO 8601) date held as its day number: days since 1970-01-01.
struct CalendarDate {
  std::int32_t days = 0;

  // Requires a valid day of a month; years within +-262,143.
  static CalendarDate from_ymd(std::int32_t year, unsigned month, unsigned day) {
    return CalendarDate{calendar_detail::days_from_civil(year, month, day)};
  }
  std::int32_t year() const { return ymd().year; }
  unsigned month() const { return ymd().month; }                      // 1..12
  unsigned day() const { return ymd().day; }                          // 1..31
  Ymd ymd() const { return calendar_detail::civil_from_days(days); }  // the three at once

  friend bool operator==(CalendarDate, CalendarDate) = default;
};

// Days in one 400-year Gregorian cycle (a whole number of weeks).
inline constexpr std::int64_t kDaysPerCycle = 146097;
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

// The true year is date.year() + 400 * cycles.
struct CypherDate {
  CalendarDate date;
  std::int64_t cycles = 0;
  friend bool operator==(const CypherDate&, const CypherDate&) = default;
};

// Nanoseconds since midnight, no zone.
struct CypherLocalTime {
  std::uint64_t nanos = 0;
  friend bool operator==(const CypherLocalTime&, const CypherLocalTime&) = default;
};

// Local time of day with its offset from UTC (east positive).
struct CypherTime {
  std::uint64_t nanos = 0;
  std::int32_t offset_secs = 0;
  friend bool operator==(const CypherTime&, const CypherTime&) = default;
};

struct CypherLocalDateTime {
  CalendarDate date;
  std::uint64_t nanos = 0;
  std::int64_t cycles = 0;
  friend bool operator==(const CypherLocalDateTime&, const CypherLocalDateTime&) = default;
};

// Wall-clock date and time at the offset; tz_name is the zone name as the caller gave it.
struct CypherDateTime {
  CalendarDate date;
  std::uint64_t nanos = 0;
  std::int32_t offset_secs = 0;
  std::optional<std::string> tz_name;
  friend bool operator==(const CypherDateTime&, const CypherDateTime&) = default;
};

// Three independent amounts: months, days and an exact span of seconds plus nanoseconds.
struct CypherDuration {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int32_t subsec_nanos = 0;
  friend bool operator==(const CypherDuration&, const CypherDuration&) = default;
};

// The absolute day number: cycles * 146,097 plus the date's day number.
inline std::int64_t day_number(const CalendarDate& date, std::int64_t cycles) {
  return cycles * kDaysPerCycle + date.days;
}

// seconds * 10^9 + subsec_nanos, without overflow.
inline __int128 total_nanos(const CypherDuration& d) {
  return static_cast<__int128>(d.seconds) * kNanosPerSecond + d.subsec_nanos;
}

// The UTC instant of a date-time in nanoseconds since the epoch, without overflow.
inline __int128 instant_nanos(const CypherDateTime& dt) {
  return static_cast<__int128>(dt.date.days) * kNanosPerDay + static_cast<__int128>(dt.nanos) -
         static_cast<__int128>(dt.offset_secs) * kNanosPerSecond;
}

}  // namespace lumivale::cypher::temporal
