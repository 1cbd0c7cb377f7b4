// Clock readings and the statement clock kept in the query context.
#include "cypher/eval/current_instant.h"

#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::cypher::eval {

using temporal::CalendarDate;
using temporal::kNanosPerSecond;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

CalendarDate ClockReading::local_date() const {
  const std::int64_t local = utc_second_of_day + offset_secs;
  std::int32_t days = utc_date.days;
  if (local >= kSecondsPerDay) ++days;
  if (local < 0) --days;
  return CalendarDate{days};
}

std::uint64_t ClockReading::local_nanos_of_day() const {
  std::int64_t local = (utc_second_of_day + offset_secs) % kSecondsPerDay;
  if (local < 0) local += kSecondsPerDay;
  return static_cast<std::uint64_t>(local * kNanosPerSecond + nanos);
}

std::int64_t ClockReading::instant_ns() const {
  return (static_cast<std::int64_t>(utc_date.days) * kSecondsPerDay + utc_second_of_day) *
             kNanosPerSecond +
         nanos;
}

ClockReading reading_at(std::int64_t instant_ns) {
  const std::int64_t seconds = floor_div(instant_ns, kNanosPerSecond);
  ClockReading r;
  r.nanos = instant_ns - seconds * kNanosPerSecond;
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  r.utc_date = CalendarDate{static_cast<std::int32_t>(days)};
  r.utc_second_of_day = seconds - days * kSecondsPerDay;
  r.offset_secs = platform::local_utc_offset_secs(seconds);
  return r;
}

ClockReading current_instant(bool realtime) {
  eval::QueryContext* context = realtime ? nullptr : eval::current_query_context();
  if (context == nullptr) return reading_at(platform::wall_clock_ns());
  if (!context->statement_clock_ns) context->statement_clock_ns = platform::wall_clock_ns();
  return reading_at(*context->statement_clock_ns);
}

}  // namespace lumivale::cypher::eval
