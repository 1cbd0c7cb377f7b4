// Calendar and clock arithmetic of durations.
#include "cypher/temporal/temporal_arith.h"

#include <cmath>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/temporal/zones.h"

namespace lumivale::cypher::temporal {
namespace {

constexpr double kDaysPerMonth = 30.436875;

std::uint64_t shift_time_of_day(std::uint64_t nanos, const CypherDuration& d) {
  const __int128 t = static_cast<__int128>(nanos) + total_nanos(d);
  return static_cast<std::uint64_t>(t - floor_div128(t, kNanosPerDay) * kNanosPerDay);
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw CypherError::type("long overflow");
  return r;
}

// A product that leaves the 64-bit range is an overflow, not a clamped value; NaN counts 0.
std::int64_t to_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) {
    throw CypherError::type("long overflow");
  }
  return static_cast<std::int64_t>(v);
}

__int128 to_int128(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 1.7014118346046923e38 || v <= -1.7014118346046923e38) {
    throw CypherError::type("long overflow");
  }
  return static_cast<__int128>(v);
}

// The days of a date-time step: within 32 bits and the calendar range.
CalendarDate add_date_time_days(CalendarDate date, __int128 days) {
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    throw CypherError::type("date overflow adding days");
  }
  return add_days_plain(date, days);
}

}  // namespace

CypherDuration duration_from_total(std::int64_t months, std::int64_t days, __int128 nanos) {
  // Spans within 64 bits, nearly all, divide without the 128-bit division routine.
  if (nanos >= std::numeric_limits<std::int64_t>::min() &&
      nanos <= std::numeric_limits<std::int64_t>::max()) {
    const auto n = static_cast<std::int64_t>(nanos);
    const std::int64_t seconds = n / kNanosPerSecond;
    return {months, days, seconds, static_cast<std::int32_t>(n - seconds * kNanosPerSecond)};
  }
  const __int128 seconds = nanos / kNanosPerSecond;
  if (seconds > std::numeric_limits<std::int64_t>::max() ||
      seconds < std::numeric_limits<std::int64_t>::min()) {
    throw CypherError::type("long overflow");
  }
  return {months, days, static_cast<std::int64_t>(seconds),
          static_cast<std::int32_t>(nanos - seconds * kNanosPerSecond)};
}

CypherValue date_add_duration(const CypherValue& value, const CypherDuration& d) {
  switch (value.kind()) {
    case ValueKind::Date: {
      // The part below one day is dropped, truncated toward zero.
      const CypherDate moved = add_months_extended(value.as_date(), d.months);
      const __int128 whole_days =
          d.seconds == 0 ? 0 : total_nanos(d) / kNanosPerDay;  // a sub-second part alone is no day
      return CypherValue::date(
          add_days_extended(moved, static_cast<__int128>(d.days) + whole_days));
    }
    case ValueKind::LocalTime:
      return CypherValue::local_time({shift_time_of_day(value.as_local_time().nanos, d)});
    case ValueKind::Time: {
      const auto& v = value.as_time();
      return CypherValue::time({shift_time_of_day(v.nanos, d), v.offset_secs});
    }
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      CypherDate date = add_months_extended(CypherDate{v.date, v.cycles}, d.months);
      date = add_days_extended(date, d.days);
      const __int128 t = static_cast<__int128>(v.nanos) + total_nanos(d);
      const __int128 carry = floor_div128(t, kNanosPerDay);
      if (carry != 0) date = add_days_extended(date, carry);
      return CypherValue::local_date_time(
          {date.date, static_cast<std::uint64_t>(t - carry * kNanosPerDay), date.cycles});
    }
    case ValueKind::DateTime: {
      const auto& v = value.as_date_time();
      CalendarDate date = add_months_plain(v.date, d.months);
      date = add_date_time_days(date, d.days);
      const __int128 t = static_cast<__int128>(v.nanos) + total_nanos(d);
      const __int128 carry = floor_div128(t, kNanosPerDay);
      if (carry != 0) date = add_date_time_days(date, carry);
      CypherDateTime out{date, static_cast<std::uint64_t>(t - carry * kNanosPerDay), v.offset_secs,
                         v.tz_name};
      // A named zone decides the offset at the new wall-clock time (daylight saving moves it); a
      // sum is never refused for landing in a gap or an overlap.
      if (out.tz_name) {
        const ZonedLocal placed = place_in_zone(*out.tz_name, out.date, out.nanos, v.offset_secs);
        out.date = placed.date;
        out.nanos = placed.nanos;
        out.offset_secs = placed.offset_secs;
      }
      return CypherValue::date_time(std::move(out));
    }
    case ValueKind::Duration: {
      const auto& v = value.as_duration();
      return CypherValue::duration(duration_from_total(checked_add(v.months, d.months),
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
  return duration_from_total(neg(d.months), neg(d.days), -total_nanos(d));
}

CypherDuration duration_mul_float(const CypherDuration& d, double k) {
  const double mf = static_cast<double>(d.months) * k;
  const double whole_months = std::isnan(mf) ? 0 : std::trunc(mf);
  const double df = static_cast<double>(d.days) * k + (mf - whole_months) * kDaysPerMonth;
  const double whole_days = std::isnan(df) ? 0 : std::trunc(df);
  const double tf = static_cast<double>(total_nanos(d)) * k +
                    (df - whole_days) * static_cast<double>(kNanosPerDay);
  return duration_from_total(to_int64(whole_months), to_int64(whole_days), to_int128(tf));
}

CypherDuration duration_div_number(const CypherDuration& d, double divisor) {
  if (divisor == 0) throw CypherError::type("division by zero");
  return duration_mul_float(d, 1 / divisor);
}

std::optional<CypherDate> date_from_epoch_day(std::int64_t day) {
  // Well past the largest year (about 365.2 billion days), so the arithmetic below cannot overflow.
  constexpr std::int64_t kBeyondLargestYear = 400'000'000'000;
  if (day < -kBeyondLargestYear || day > kBeyondLargestYear) return std::nullopt;
  const std::int64_t cycles = floor_div(day, kDaysPerCycle);
  // The calendar repeats every 400 years, so the rest's month and day hold in the true year.
  const CalendarDate base{static_cast<std::int32_t>(day - cycles * kDaysPerCycle)};
  return date_from_true_year(base.year() + 400 * cycles, base.month(), base.day());
}

}  // namespace lumivale::cypher::temporal
