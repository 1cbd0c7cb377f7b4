// Calendar rules over the whole year range.
#include "cypher/temporal/calendar.h"

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher::temporal {
namespace {

const std::int32_t kMinDay = CalendarDate::from_ymd(kMinCalendarYear, 1, 1).days;
const std::int32_t kMaxDay = CalendarDate::from_ymd(kMaxCalendarYear, 12, 31).days;

CalendarDate week_one_monday(std::int32_t year) {
  const std::int32_t jan4 = CalendarDate::from_ymd(year, 1, 4).days;
  return CalendarDate{jan4 - static_cast<std::int32_t>(iso_weekday(jan4) - 1)};
}

bool in_calendar_range(std::int64_t year) {
  return year >= kMinCalendarYear && year <= kMaxCalendarYear;
}

}  // namespace

// Divisible by 400 is divisible by 100 and by 16; the masks hold for negative years too.
bool is_leap_year(std::int64_t y) { return (y & 3) == 0 && (y % 100 != 0 || (y & 15) == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

unsigned iso_weekday(std::int64_t days) {
  return static_cast<unsigned>(((days + 3) % 7 + 7) % 7 + 1);  // 1970-01-01 was a Thursday
}

std::optional<CalendarDate> calendar_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (!in_calendar_range(year) || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return CalendarDate::from_ymd(static_cast<std::int32_t>(year), static_cast<unsigned>(month),
                                static_cast<unsigned>(day));
}

std::optional<CalendarDate> ordinal_date(std::int64_t year, std::int64_t ordinal) {
  if (!in_calendar_range(year) || ordinal < 1 || ordinal > (is_leap_year(year) ? 366 : 365)) {
    return std::nullopt;
  }
  return CalendarDate{CalendarDate::from_ymd(static_cast<std::int32_t>(year), 1, 1).days +
                      static_cast<std::int32_t>(ordinal) - 1};
}

std::optional<CalendarDate> iso_week_date(std::int64_t week_year, std::int64_t week,
                                          std::int64_t weekday) {
  if (!in_calendar_range(week_year) || week_year == kMaxCalendarYear ||
      week_year == kMinCalendarYear || week < 1 || week > 53 || weekday < 1 || weekday > 7) {
    return std::nullopt;
  }
  const auto y = static_cast<std::int32_t>(week_year);
  const std::int32_t start = week_one_monday(y).days;
  const std::int64_t day = start + (week - 1) * 7 + (weekday - 1);
  if (week == 53 && start + 52 * 7 >= week_one_monday(y + 1).days) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(day)};
}

std::pair<std::int32_t, std::int32_t> iso_week_of(CalendarDate date) {
  std::int32_t week_year = date.year();
  // Near the ends of the range the neighbouring year's week 1 cannot be formed; the date then
  // keeps its own year.
  if (week_year < kMaxCalendarYear && date.days >= week_one_monday(week_year + 1).days) {
    ++week_year;
  } else if (week_year > kMinCalendarYear && date.days < week_one_monday(week_year).days) {
    --week_year;
  }
  const std::int32_t start = week_one_monday(week_year).days;
  return {week_year, (date.days - start) / 7 + 1};
}

std::int32_t ordinal_day_of(CalendarDate date) {
  return date.days - CalendarDate::from_ymd(date.year(), 1, 1).days + 1;
}

std::int64_t epoch_day_of_date(CalendarDate date, std::int64_t cycles) {
  return day_number(date, cycles);
}

CalendarDate add_months_plain(CalendarDate date, std::int64_t months) {
  if (months == 0) return date;
  const Ymd ymd = date.ymd();
  const __int128 total = static_cast<__int128>(ymd.year) * 12 + (ymd.month - 1) + months;
  const __int128 year = floor_div128(total, 12);
  if (year < kMinCalendarYear || year > kMaxCalendarYear) {
    throw CypherError::type(months >= 0 ? "date overflow adding months"
                                        : "date overflow subtracting months");
  }
  const auto month = static_cast<unsigned>(total - year * 12 + 1);
  const auto y = static_cast<std::int32_t>(year);
  const unsigned day = std::min(ymd.day, days_in_month(y, month));
  return CalendarDate::from_ymd(y, month, day);
}

CypherDate add_months_extended(const CypherDate& date, std::int64_t months) {
  if (months == 0) return date;
  const Ymd ymd = date.date.ymd();
  // Cycles keep the true year within +-10^9, so only the count can leave 64 bits.
  const std::int64_t from = (date.cycles * 400 + ymd.year) * 12 + (ymd.month - 1);
  std::int64_t total;
  if (__builtin_add_overflow(from, months, &total)) {
    throw CypherError::type("date overflow adding months");
  }
  const std::int64_t y = floor_div(total, 12);
  if (y <= -1'000'000'000 || y >= 1'000'000'000) {
    throw CypherError::type("date overflow adding months");
  }
  const auto month = static_cast<unsigned>(total - y * 12 + 1);
  const unsigned day = std::min(ymd.day, days_in_month(y, month));
  if (y >= -kYearsWithoutCycles && y <= kYearsWithoutCycles) {
    return CypherDate{CalendarDate::from_ymd(static_cast<std::int32_t>(y), month, day), 0};
  }
  return *date_from_true_year(y, month, day);
}

CalendarDate add_days_plain(CalendarDate date, __int128 days) {
  const __int128 result = date.days + days;
  if (result < kMinDay || result > kMaxDay) throw CypherError::type("date overflow adding days");
  return CalendarDate{static_cast<std::int32_t>(result)};
}

CypherDate add_days_extended(const CypherDate& date, __int128 days) {
  static const std::int32_t kFirstPlainDay =
      CalendarDate::from_ymd(-kYearsWithoutCycles, 1, 1).days;
  static const std::int32_t kLastPlainDay =
      CalendarDate::from_ymd(kYearsWithoutCycles, 12, 31).days;
  if (date.cycles == 0) {
    const __int128 result = date.date.days + days;
    if (result >= kFirstPlainDay && result <= kLastPlainDay) {
      return CypherDate{CalendarDate{static_cast<std::int32_t>(result)}, 0};
    }
  }
  const __int128 n = static_cast<__int128>(epoch_day_of_date(date.date, date.cycles)) + days;
  // About 365.2 billion days reach the largest year; beyond that there is no date.
  constexpr __int128 kBeyond = 400'000'000'000;
  if (n < -kBeyond || n > kBeyond) throw CypherError::type("date overflow adding days");
  const auto day = static_cast<std::int64_t>(n);
  const std::int64_t cycles = floor_div(day, kDaysPerCycle);
  const CalendarDate base{static_cast<std::int32_t>(day - cycles * kDaysPerCycle)};
  const std::int64_t year = base.year() + 400 * cycles;
  if (year <= -1'000'000'000 || year >= 1'000'000'000) {
    throw CypherError::type("date overflow adding days");
  }
  return *date_from_true_year(year, base.month(), base.day());
}

CypherDate true_year_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) throw CypherError::type("invalid date");
  auto d = date_from_true_year(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!d) throw CypherError::type("invalid date");
  return *d;
}

}  // namespace lumivale::cypher::temporal
