// Dates from day counts since 1970-01-01: plain dates within +-260,000 years, 400-year cycles
// beyond, none past the largest year.
#include <gtest/gtest.h>

#include <limits>

#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::temporal {
namespace {

TEST(TemporalEpochDay, DatesCyclesAndRange) {
  const std::int64_t year_260001 =
      date_from_true_year(260001, 1, 1)->date.days + 650 * kDaysPerCycle;
  const struct {
    std::int64_t day;
    const char* text;  // null: no date
    bool cycles;
  } cases[] = {
      {0, "1970-01-01", false},
      {-1, "1969-12-31", false},
      {19787, "2024-03-05", false},
      {-719468, "0000-03-01", false},
      {CalendarDate::from_ymd(260000, 12, 31).days, "+260000-12-31", false},
      {CalendarDate::from_ymd(-260000, 1, 1).days, "-260000-01-01", false},
      {year_260001, "+260001-01-01", true},
      {CalendarDate::from_ymd(-260001, 6, 1).days, "-260001-06-01", true},
      {365'000'000'000, nullptr, true},
      {365'300'000'000, nullptr, false},
      {-365'300'000'000, nullptr, false},
      {400'000'000'001, nullptr, false},
      {std::numeric_limits<std::int64_t>::max(), nullptr, false},
      {std::numeric_limits<std::int64_t>::min(), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    const std::optional<CypherDate> date = date_from_epoch_day(c.day);
    if (c.text == nullptr && !c.cycles) {
      EXPECT_FALSE(date.has_value());
      continue;
    }
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(day_number(date->date, date->cycles), c.day);
    EXPECT_EQ(date->cycles != 0, c.cycles);
    if (c.text != nullptr) {
      EXPECT_EQ(format_date(*date), c.text);
    }
  }
  // The same normal form as a date built from its true year.
  EXPECT_EQ(date_from_epoch_day(year_260001), date_from_true_year(260001, 1, 1));
}

// The inlined day-number conversions cover most of the 32-bit range; every day they answer must
// match the general form, and the dates they give must map back to the same day.
TEST(TemporalEpochDay, InlinedConversionsMatchTheGeneralForm) {
  namespace cd = calendar_detail;
  auto check = [](std::int64_t day) {
    SCOPED_TRACE(day);
    const auto days = static_cast<std::int32_t>(day);
    const Ymd fast = cd::civil_from_days(days);
    const Ymd general = cd::civil_from_days_general(days);
    ASSERT_EQ(fast.year, general.year);
    ASSERT_EQ(fast.month, general.month);
    ASSERT_EQ(fast.day, general.day);
    ASSERT_EQ(cd::days_from_civil(fast.year, fast.month, fast.day), days);
    ASSERT_EQ(cd::days_from_civil_general(fast.year, fast.month, fast.day), days);
  };
  const std::int64_t fast_first = -cd::kShiftDays;
  const std::int64_t fast_last = (std::int64_t{1} << 30) - 1 - cd::kShiftDays;
  // Both ends of the inlined range, the calendar's ends, the epoch and the leap days around 2000.
  for (std::int64_t centre :
       {fast_first, fast_last, std::int64_t{CalendarDate::from_ymd(-262143, 1, 1).days},
        std::int64_t{CalendarDate::from_ymd(262142, 12, 31).days}, std::int64_t{0},
        std::int64_t{11016}}) {
    for (std::int64_t day = centre - 1500; day <= centre + 1500; ++day) check(day);
  }
  // A prime stride meets every month, leap rule and day of the month across the 32-bit range.
  for (std::int64_t day = std::numeric_limits<std::int32_t>::min();
       day <= std::numeric_limits<std::int32_t>::max(); day += 9973) {
    check(day);
  }
  // Years at the edges of the inlined from_ymd, every month, first and last day.
  for (std::int32_t year : {-cd::kShiftYears - 1, -cd::kShiftYears, -cd::kShiftYears + 1, -1, 0,
                            1'000'000, 1'000'001}) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day : {1u, 28u}) {
        SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day);
        EXPECT_EQ(cd::days_from_civil(year, month, day),
                  cd::days_from_civil_general(year, month, day));
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher::temporal
