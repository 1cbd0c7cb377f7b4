// The proleptic Gregorian calendar beyond what a CalendarDate answers itself: month lengths, ISO
// weeks, ordinal and quarter dates, and day and month steps over dates that carry 400-year cycles.
// Every step that can leave the range throws a CypherError of kind Type.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {

// The years a CalendarDate holds.
inline constexpr std::int32_t kMinCalendarYear = -262143;
inline constexpr std::int32_t kMaxCalendarYear = 262142;

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// Monday 1 ... Sunday 7 of the day `days` after 1970-01-01.
unsigned iso_weekday(std::int64_t days);

// The date of a year, month and day within the calendar range; none when it does not exist.
std::optional<CalendarDate> calendar_date(std::int64_t year, std::int64_t month, std::int64_t day);
// Day `ordinal` (1 = 1 January) of the year.
std::optional<CalendarDate> ordinal_date(std::int64_t year, std::int64_t ordinal);
// The ISO week date; none for week 0, a week 53 the year does not have, a weekday outside 1-7.
std::optional<CalendarDate> iso_week_date(std::int64_t week_year, std::int64_t week,
                                          std::int64_t weekday);

// The ISO week-based year and week number (1-53) of a date.
std::pair<std::int32_t, std::int32_t> iso_week_of(CalendarDate date);
// The day of the year, 1 = 1 January.
std::int32_t ordinal_day_of(CalendarDate date);

// The day number of a date with cycles: cycles * 146,097 + days since 1970-01-01.
std::int64_t epoch_day_of_date(CalendarDate date, std::int64_t cycles);

// Months added with the day clamped to the target month's end, within the calendar range; else
// "date overflow adding months" (count >= 0) or "date overflow subtracting months".
CalendarDate add_months_plain(CalendarDate date, std::int64_t months);

// The same over the whole year range; the result's cycles follow the true year (0 within
// +-260,000). "date overflow adding months" when the true year reaches +-1,000,000,000.
CypherDate add_months_extended(const CypherDate& date, std::int64_t months);

// Days added to a date with cycles; "date overflow adding days" beyond the year range.
CypherDate add_days_extended(const CypherDate& date, __int128 days);

// Days added to a date of the calendar range; "date overflow adding days" beyond it.
CalendarDate add_days_plain(CalendarDate date, __int128 days);

// The date with cycles of a true year, month and day ("invalid date" when there is none).
CypherDate true_year_date(std::int64_t year, std::int64_t month, std::int64_t day);

// The true year of a date with cycles.
inline std::int64_t true_year(const CypherDate& d) { return d.date.year() + 400 * d.cycles; }

// Floor division and the matching non-negative remainder.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline __int128 floor_div128(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace lumivale::cypher::temporal
