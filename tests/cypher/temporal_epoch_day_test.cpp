// Dates from day counts since 1970-01-01: plain dates within +-260,000 years, 400-year cycles
// beyond, none past the largest year.
#include <gtest/gtest.h>

#include <limits>

#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_text.h"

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
    if (c.text != nullptr) EXPECT_EQ(format_date(*date), c.text);
  }
  // The same normal form as a date built from its true year.
  EXPECT_EQ(date_from_epoch_day(year_260001), date_from_true_year(260001, 1, 1));
}

}  // namespace
}  // namespace lumivale::cypher::temporal
