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

// A proleptic Gregorian (ISO 8601) date held as its day number: days since 1970-01-01.
struct CalendarDate {
  std::int32_t days = 0;

  // Requires a valid day of a month; years within +-262,143.
  static CalendarDate from_ymd(std::int32_t year, unsigned month, unsigned day);
  std::int32_t year() const;
  unsigned month() const;  // 1..12
  unsigned day() const;    // 1..31
  Ymd ymd() const;         // the three at once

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
