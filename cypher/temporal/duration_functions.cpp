// Month stepping with clamping, day and time-of-day corrections, epoch counts and formatting.
#include "cypher/temporal/duration_functions.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/constructors.h"
#include "cypher/temporal/patterns.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/zones.h"

namespace lumivale::cypher::temporal {
namespace {

[[noreturn]] void fail(std::string message) { throw CypherError::type(std::move(message)); }

struct Operand {
  CypherDate date;
  __int128 nanos = 0;  // time of day
  bool time_only = false;
  bool zoned = false;  // Time or DateTime
  bool date_time = false;
  std::int32_t offset = 0;
  const std::optional<std::string>* zone = nullptr;

  std::int64_t day() const { return epoch_day_of_date(date.date, date.cycles); }
  std::int64_t month_number() const {
    const Ymd ymd = date.date.ymd();
    return date.cycles * 4800 + static_cast<std::int64_t>(ymd.year) * 12 + ymd.month;
  }
  __int128 utc_nanos() const { return nanos - static_cast<__int128>(offset) * kNanosPerSecond; }
  // Nanoseconds since 1970-01-01T00:00Z of a date-time.
  __int128 utc_instant() const { return static_cast<__int128>(day()) * kNanosPerDay + utc_nanos(); }
};

Operand between_operand(const CypherValue& v) {
  Operand o;
  switch (v.kind()) {
    case ValueKind::Date:
      o.date = v.as_date();
      break;
    case ValueKind::LocalTime:
      o.nanos = v.as_local_time().nanos;
      o.time_only = true;
      break;
    case ValueKind::Time:
      o.nanos = v.as_time().nanos;
      o.offset = v.as_time().offset_secs;
      o.time_only = o.zoned = true;
      break;
    case ValueKind::LocalDateTime:
      o.date = CypherDate{v.as_local_date_time().date, v.as_local_date_time().cycles};
      o.nanos = v.as_local_date_time().nanos;
      break;
    case ValueKind::DateTime:
      o.date = CypherDate{v.as_date_time().date, 0};
      o.nanos = v.as_date_time().nanos;
      o.offset = v.as_date_time().offset_secs;
      o.zone = &v.as_date_time().tz_name;
      o.zoned = o.date_time = true;
      break;
    default:
      fail("cannot compute duration between " + std::string(v.type_name()) + " values");
  }
  return o;
}

// A date-time `b` as the clock of date-time `a` shows its instant: in a's zone when a names one,
// else at a's offset. Months and days between two date-times count on that one clock, so that
// two midnights of one zone a day apart are a day apart whatever the offsets did between them.
Operand on_clock_of(const Operand& a, const Operand& b) {
  const __int128 instant = b.utc_instant();
  std::int32_t offset = a.offset;
  if (a.zone != nullptr && *a.zone && is_known_zone(**a.zone)) {
    offset = zone_offset_at_instant(
        **a.zone, static_cast<std::int64_t>(floor_div128(instant, kNanosPerSecond)));
  }
  const __int128 local = instant + static_cast<__int128>(offset) * kNanosPerSecond;
  const __int128 day = floor_div128(local, kNanosPerDay);
  Operand out = b;
  out.date = CypherDate{CalendarDate{static_cast<std::int32_t>(day)}, 0};
  out.nanos = local - day * kNanosPerDay;
  out.offset = offset;
  return out;
}

// Times of day of both operands, in UTC when `utc`.
std::pair<__int128, __int128> times(const Operand& a, const Operand& b, bool utc) {
  if (utc) return {a.utc_nanos(), b.utc_nanos()};
  return {a.nanos, b.nanos};
}

CypherDuration full_between(const Operand& a, const Operand& b) {
  if (a.time_only || b.time_only) {
    const auto [ta, tb] = times(a, b, a.zoned && b.zoned);
    return duration_from_total(0, 0, tb - ta);
  }
  std::int64_t months = b.month_number() - a.month_number();
  CypherDate moved = add_months_extended(a.date, months);
  const std::int64_t day_b = b.day();
  if (months > 0 && day_b < epoch_day_of_date(moved.date, moved.cycles)) {
    moved = add_months_extended(a.date, --months);
  } else if (months < 0 && epoch_day_of_date(moved.date, moved.cycles) < day_b) {
    moved = add_months_extended(a.date, ++months);
  }
  std::int64_t days = day_b - epoch_day_of_date(moved.date, moved.cycles);
  const auto [ta, tb] = times(a, b, false);
  __int128 span = tb - ta;
  if (days > 0 && span < 0) {
    span += kNanosPerDay;
    --days;
  } else if (days < 0 && span > 0) {
    span -= kNanosPerDay;
    ++days;
  }
  if (a.date_time && b.date_time && a.zone != nullptr && *a.zone && is_known_zone(**a.zone)) {
    // The rest is the time between the instants once the months and days are stepped on a's
    // clock: across a change of offset it is the hours the clock really moved.
    const CalendarDate stepped = add_days_plain(moved.date, days);
    const ZonedLocal placed =
        place_in_zone(**a.zone, stepped, static_cast<std::uint64_t>(a.nanos), a.offset);
    span =
        b.utc_instant() - (static_cast<__int128>(placed.date.days) * kNanosPerDay + placed.nanos -
                           static_cast<__int128>(placed.offset_secs) * kNanosPerSecond);
  }
  return duration_from_total(months, days, span);
}

CypherDuration months_between(const Operand& a, const Operand& b) {
  if (a.time_only || b.time_only) return {};
  std::int64_t months = b.month_number() - a.month_number();
  const CypherDate moved = add_months_extended(a.date, months);
  const std::int64_t day_moved = epoch_day_of_date(moved.date, moved.cycles);
  const std::int64_t day_b = b.day();
  const auto [ta, tb] = times(a, b, false);
  if (months > 0 && day_b < day_moved) {
    --months;
  } else if (months < 0 && day_moved < day_b) {
    ++months;
  } else if (day_b == day_moved) {
    if (months > 0 && tb < ta)
      --months;
    else if (months < 0 && ta < tb)
      ++months;
  }
  return {months, 0, 0, 0};
}

CypherDuration days_between(const Operand& a, const Operand& b) {
  if (a.time_only || b.time_only) return {};
  std::int64_t days = b.day() - a.day();
  const auto [ta, tb] = times(a, b, false);
  if (days > 0 && tb < ta)
    --days;
  else if (days < 0 && ta < tb)
    ++days;
  return {0, days, 0, 0};
}

CypherDuration seconds_between(const Operand& a, const Operand& b) {
  const std::string* zone = nullptr;
  if (a.zone != nullptr && *a.zone)
    zone = &**a.zone;
  else if (b.zone != nullptr && *b.zone)
    zone = &**b.zone;
  const bool time_only = a.time_only || b.time_only;
  const __int128 days = time_only ? 0 : static_cast<__int128>(b.day()) - a.day();
  __int128 ta, tb;
  if (zone == nullptr) {
    std::tie(ta, tb) = times(a, b, a.zoned && b.zoned);
  } else {
    // A local operand is read in the zone of the other; a time alone on the other's date.
    auto offset = [&](const Operand& o, const Operand& other) -> std::int32_t {
      if (o.zoned) return o.offset;
      const CalendarDate on = o.time_only ? other.date.date : o.date.date;
      if (!is_known_zone(*zone)) return 0;  // a name written beside an offset, never checked
      // A local time in a gap is the instant the clock shows after it, as a sum places it.
      const ZonedLocal placed = place_in_zone(*zone, on, static_cast<std::uint64_t>(o.nanos));
      const __int128 shift = (static_cast<__int128>(placed.date.days) - on.days) * kNanosPerDay +
                             placed.nanos - o.nanos;
      return placed.offset_secs - static_cast<std::int32_t>(shift / kNanosPerSecond);
    };
    ta = a.nanos - static_cast<__int128>(offset(a, b)) * kNanosPerSecond;
    tb = b.nanos - static_cast<__int128>(offset(b, a)) * kNanosPerSecond;
  }
  return duration_from_total(0, 0, days * kNanosPerDay + tb - ta);
}

// An Integer or a Float as whole units, else none.
std::optional<std::int64_t> epoch_number(const CypherValue& v) {
  if (!v.is(ValueKind::Integer) && !v.is(ValueKind::Float)) return std::nullopt;
  return integer_component(v);
}

}  // namespace

CypherValue duration_between(Between form, const CypherValue& a, const CypherValue& b) {
  if (a.is_null() || b.is_null()) return CypherValue::null();
  const Operand oa = between_operand(a);
  Operand ob = between_operand(b);
  if (form != Between::Seconds && oa.date_time && ob.date_time) ob = on_clock_of(oa, ob);
  switch (form) {
    case Between::Full:
      return CypherValue::duration(full_between(oa, ob));
    case Between::Months:
      return CypherValue::duration(months_between(oa, ob));
    case Between::Days:
      return CypherValue::duration(days_between(oa, ob));
    case Between::Seconds:
      return CypherValue::duration(seconds_between(oa, ob));
  }
  return CypherValue::null();
}

CypherValue datetime_from_epoch(std::span<const CypherValue> args) {
  if (args.size() != 2) fail("datetime.fromepoch() expects 2 arguments");
  const auto seconds = epoch_number(args[0]);
  if (!seconds) fail("datetime.fromepoch() expects integer seconds");
  const auto nanos = epoch_number(args[1]);
  if (!nanos) fail("datetime.fromepoch() expects integer nanoseconds");
  return date_time_from_epoch_nanos(static_cast<__int128>(*seconds) * kNanosPerSecond + *nanos);
}

CypherValue datetime_from_epoch_millis(std::span<const CypherValue> args) {
  if (args.size() != 1) fail("datetime.fromepochmillis() expects 1 argument");
  const auto millis = epoch_number(args[0]);
  if (!millis) fail("datetime.fromepochmillis() expects integer milliseconds");
  return date_time_from_epoch_nanos(static_cast<__int128>(*millis) * 1'000'000);
}

CypherValue format_temporal(std::span<const CypherValue> args) {
  if (args.size() != 2) fail("format() expects (temporal, pattern)");
  const CypherValue& value = args[0];
  if (value.is_null() || args[1].is_null()) return CypherValue::null();
  if (!args[1].is(ValueKind::String)) fail("format() pattern must be a string");
  const auto parts = temporal_parts(value);
  if (!parts) fail("format() requires a temporal value, got " + std::string(value.type_name()));
  // The cycles, the offset and the zone name are not the formatter's.
  std::optional<CalendarDate> date;
  if (parts->date) date = parts->date->date;
  std::optional<std::uint64_t> nanos = parts->nanos;
  if (nanos && *nanos >= static_cast<std::uint64_t>(kNanosPerDay)) nanos = 0;
  return CypherValue::string(render_formatted(convert_pattern(args[1].as_string()), date, nanos));
}

}  // namespace lumivale::cypher::temporal
