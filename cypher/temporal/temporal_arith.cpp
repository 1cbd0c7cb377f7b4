// Calendar and clock arithmetic of durations.
#include "cypher/temporal/temporal_arith.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher::temporal {
namespace {

constexpr std::int32_t kMinYear = -262143;
constexpr std::int32_t kMaxYear = 262142;
constexpr double kDaysPerMonth = 30.436875;

__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

CalendarDate add_months(CalendarDate date, std::int64_t months) {
  if (months == 0) return date;
  const __int128 total = static_cast<__int128>(date.year()) * 12 + (date.month() - 1) + months;
  const __int128 year = floor_div(total, 12);
  if (year < kMinYear || year > kMaxYear) throw CypherError::type("date overflow adding months");
  const auto month = static_cast<unsigned>(total - year * 12 + 1);
  const auto y = static_cast<std::int32_t>(year);
  return CalendarDate::from_ymd(y, month, std::min(date.day(), days_in_month(y, month)));
}

CalendarDate add_days(CalendarDate date, __int128 days) {
  static const std::int32_t kMinDays = CalendarDate::from_ymd(kMinYear, 1, 1).days;
  static const std::int32_t kMaxDays = CalendarDate::from_ymd(kMaxYear, 12, 31).days;
  const __int128 result = date.days + days;
  if (result < kMinDays || result > kMaxDays) throw CypherError::type("date overflow adding days");
  return CalendarDate{static_cast<std::int32_t>(result)};
}

// The date and the time of day after adding the span, the time carried into days.
std::pair<CalendarDate, std::uint64_t> add_to_date_time(CalendarDate date, std::uint64_t nanos,
                                                        const CypherDuration& d) {
  date = add_months(date, d.months);
  const __int128 t = static_cast<__int128>(nanos) + total_nanos(d);
  const __int128 carry = floor_div(t, kNanosPerDay);
  date = add_days(date, static_cast<__int128>(d.days) + carry);
  return {date, static_cast<std::uint64_t>(t - carry * kNanosPerDay)};
}

std::uint64_t shift_time_of_day(std::uint64_t nanos, const CypherDuration& d) {
  const __int128 t = static_cast<__int128>(nanos) + total_nanos(d);
  return static_cast<std::uint64_t>(t - floor_div(t, kNanosPerDay) * kNanosPerDay);
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw CypherError::type("long overflow");
  return r;
}

CypherDuration from_total(std::int64_t months, std::int64_t days, __int128 nanos) {
  const __int128 seconds = nanos / kNanosPerSecond;
  if (seconds > std::numeric_limits<std::int64_t>::max() ||
      seconds < std::numeric_limits<std::int64_t>::min()) {
    throw CypherError::type("long overflow");
  }
  return {months, days, static_cast<std::int64_t>(seconds),
          static_cast<std::int32_t>(nanos - seconds * kNanosPerSecond)};
}

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

template <class Op>
CypherDuration scale(const CypherDuration& d, Op op) {
  const double months = op(static_cast<double>(d.months));
  const double whole_months = std::trunc(months);
  const double days = op(static_cast<double>(d.days)) + (months - whole_months) * kDaysPerMonth;
  const double whole_days = std::trunc(days);
  const double nanos = op(static_cast<double>(total_nanos(d))) +
                       (days - whole_days) * static_cast<double>(kNanosPerDay);
  // Saturate the span in seconds, then split off the nanoseconds.
  const double seconds = std::trunc(nanos / kNanosPerSecond);
  const std::int64_t secs = saturate(seconds);
  double rest = nanos - static_cast<double>(secs) * kNanosPerSecond;
  rest = std::clamp(rest, -999999999.0, 999999999.0);
  return {saturate(whole_months), saturate(whole_days), secs,
          static_cast<std::int32_t>(std::trunc(rest))};
}

}  // namespace

CypherValue date_add_duration(const CypherValue& value, const CypherDuration& d) {
  switch (value.kind()) {
    case ValueKind::Date: {
      const auto& v = value.as_date();
      CalendarDate date = add_months(v.date, d.months);
      date = add_days(date, static_cast<__int128>(d.days) + total_nanos(d) / kNanosPerDay);
      return CypherValue::date({date, v.cycles});
    }
    case ValueKind::LocalTime:
      return CypherValue::local_time({shift_time_of_day(value.as_local_time().nanos, d)});
    case ValueKind::Time: {
      const auto& v = value.as_time();
      return CypherValue::time({shift_time_of_day(v.nanos, d), v.offset_secs});
    }
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      auto [date, nanos] = add_to_date_time(v.date, v.nanos, d);
      return CypherValue::local_date_time({date, nanos, v.cycles});
    }
    case ValueKind::DateTime: {
      const auto& v = value.as_date_time();
      auto [date, nanos] = add_to_date_time(v.date, v.nanos, d);
      return CypherValue::date_time({date, nanos, v.offset_secs, v.tz_name});
    }
    case ValueKind::Duration: {
      const auto& v = value.as_duration();
      return CypherValue::duration(from_total(checked_add(v.months, d.months),
                                              checked_add(v.days, d.days),
                                              total_nanos(v) + total_nanos(d)));
    }
    default:
      throw CypherError::type("cannot add duration to " + std::string(value.type_name()));
  }
}

CypherDuration negate_duration(const CypherDuration& d) {
  auto neg = [](std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) throw CypherError::type("long overflow");
    return -v;
  };
  return from_total(neg(d.months), neg(d.days), -total_nanos(d));
}

CypherDuration duration_mul_float(const CypherDuration& d, double factor) {
  return scale(d, [factor](double v) { return v * factor; });
}

CypherDuration duration_div_number(const CypherDuration& d, double divisor) {
  if (divisor == 0) throw CypherError::type("division by zero");
  return scale(d, [divisor](double v) { return v / divisor; });
}

std::optional<CypherDate> date_from_epoch_day(std::int64_t day) {
  // Well past the largest year (about 365.2 billion days), so the arithmetic below cannot overflow.
  constexpr std::int64_t kBeyondLargestYear = 400'000'000'000;
  if (day < -kBeyondLargestYear || day > kBeyondLargestYear) return std::nullopt;
  std::int64_t cycles = day / kDaysPerCycle;
  std::int64_t rest = day - cycles * kDaysPerCycle;
  if (rest < 0) {
    rest += kDaysPerCycle;
    --cycles;
  }
  // The calendar repeats every 400 years, so the rest's month and day hold in the true year.
  const CalendarDate base{static_cast<std::int32_t>(rest)};
  return date_from_true_year(base.year() + 400 * cycles, base.month(), base.day());
}

}  // namespace lumivale::cypher::temporal
