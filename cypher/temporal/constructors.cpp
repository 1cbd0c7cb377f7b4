// Temporal values from texts, maps and other temporal values.
#include "cypher/temporal/constructors.h"

#include <cmath>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/patterns.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/zones.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::temporal {
namespace {

using Map = CypherValue::Map;

[[noreturn]] void fail(std::string message) { throw CypherError::type(std::move(message)); }

constexpr std::uint64_t kHour = 3'600'000'000'000ULL;
constexpr std::uint64_t kMinute = 60'000'000'000ULL;

std::string_view name_of(TemporalKind kind) {
  static constexpr std::string_view kNames[] = {"date",          "localtime", "time",
                                                "localdatetime", "datetime",  "duration"};
  return kNames[static_cast<int>(kind)];
}

const CypherValue* find(const Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> number(const Map& m, std::string_view key) {
  const CypherValue* v = find(m, key);
  return v == nullptr ? std::nullopt : integer_component(*v);
}

const std::string* text_key(const Map& m, std::string_view key) {
  const CypherValue* v = find(m, key);
  return v != nullptr && v->is(ValueKind::String) ? &v->as_string() : nullptr;
}

// What a map names of other temporal values.
struct Bases {
  std::optional<CypherDate> date;
  std::optional<std::uint64_t> time;
  std::optional<std::int32_t> offset;
  std::optional<std::string> inherited_zone;
  bool base_is_date_time = false;  // the base zone below is decided
  std::optional<std::string> base_zone;
};

Bases bases_of(const Map& m) {
  Bases b;
  for (std::string_view key : {"date", "datetime", "localdatetime"}) {
    const CypherValue* v = find(m, key);
    if (v == nullptr) continue;
    if (v->is(ValueKind::Date)) {
      b.date = v->as_date();
    } else if (v->is(ValueKind::LocalDateTime)) {
      b.date = CypherDate{v->as_local_date_time().date, v->as_local_date_time().cycles};
    } else if (v->is(ValueKind::DateTime)) {
      b.date = CypherDate{v->as_date_time().date, 0};
    } else {
      continue;
    }
    break;
  }
  for (std::string_view key : {"time", "localtime", "datetime", "localdatetime"}) {
    const CypherValue* v = find(m, key);
    if (v == nullptr) continue;
    switch (v->kind()) {
      case ValueKind::LocalTime:
        b.time = v->as_local_time().nanos;
        break;
      case ValueKind::Time:
        b.time = v->as_time().nanos;
        break;
      case ValueKind::LocalDateTime:
        b.time = v->as_local_date_time().nanos;
        break;
      case ValueKind::DateTime:
        b.time = v->as_date_time().nanos;
        break;
      default:
        continue;
    }
    break;
  }
  for (std::string_view key : {"time", "datetime"}) {
    const CypherValue* v = find(m, key);
    if (v == nullptr) continue;
    if (v->is(ValueKind::Time)) b.offset = v->as_time().offset_secs;
    if (v->is(ValueKind::DateTime)) b.offset = v->as_date_time().offset_secs;
    break;
  }
  for (std::string_view key : {"time", "datetime", "date", "localdatetime"}) {
    const CypherValue* v = find(m, key);
    if (v == nullptr || !v->is(ValueKind::DateTime)) continue;
    if (!b.base_is_date_time) {
      b.base_is_date_time = true;
      b.base_zone = v->as_date_time().tz_name;
    }
    if (!b.inherited_zone && v->as_date_time().tz_name) {
      b.inherited_zone = v->as_date_time().tz_name;
    }
  }
  return b;
}

CypherDate date_from_components(TemporalKind kind, const Map& m, const Bases& b) {
  const std::optional<std::int64_t> year_key = number(m, "year");
  const std::int64_t year = year_key ? *year_key : b.date ? true_year(*b.date) : 0;
  const bool is_date = kind == TemporalKind::Date;
  if (const auto week = number(m, "week")) {
    std::int64_t weekday = 1;
    if (const auto dow = number(m, "dayOfWeek")) {
      weekday = *dow;
    } else if (b.date) {
      weekday = iso_weekday(b.date->date.days);
    }
    if (weekday < 1 || weekday > 7) fail("dayOfWeek must be 1-7");
    std::int64_t week_year = 0;
    if (year_key) {
      week_year = *year_key;
    } else if (b.date) {
      week_year = b.date->cycles * 400 + iso_week_of(b.date->date).first;
    }
    const auto d = iso_week_date(week_year, *week, weekday);
    if (!d) fail("invalid ISO week date");
    return CypherDate{*d, 0};
  }
  if (const auto ordinal = number(m, "ordinalDay")) {
    const auto d = ordinal_date(year, *ordinal);
    if (!d) fail("invalid ordinal date");
    return CypherDate{*d, 0};
  }
  if (const auto quarter = number(m, "quarter")) {
    const std::int64_t first_month = *quarter * 3 - 2;
    if (const auto day_of_quarter = number(m, "dayOfQuarter")) {
      const auto first = calendar_date(year, first_month, 1);
      if (!first) fail(is_date ? "invalid quarter date" : "invalid date");
      try {
        return CypherDate{add_days_plain(*first, static_cast<__int128>(*day_of_quarter) - 1), 0};
      } catch (const CypherError&) {
        fail(is_date ? "date overflow adding days" : "invalid quarter date");
      }
    }
    if (b.date) {
      const auto d =
          calendar_date(year, first_month + (b.date->date.month() - 1) % 3, b.date->date.day());
      if (!d) fail("invalid quarter date");
      return CypherDate{*d, 0};
    }
    const auto d = calendar_date(year, first_month, 1);
    if (!d) fail(is_date ? "invalid quarter date" : "invalid date");
    return CypherDate{*d, 0};
  }
  std::int64_t month = 1;
  std::int64_t day = 1;
  if (const auto v = number(m, "month")) {
    month = *v;
  } else if (b.date) {
    month = b.date->date.month();
  }
  if (const auto v = number(m, "day")) {
    day = *v;
  } else if (b.date) {
    day = b.date->date.day();
  }
  if (kind == TemporalKind::DateTime) {
    const auto d = calendar_date(year, month, day);
    if (!d) fail("invalid date");
    return CypherDate{*d, 0};
  }
  return true_year_date(year, month, day);
}

// Components are range-checked: a time outside the day would not read back from its text.
std::uint64_t time_from_components(const Map& m, const Bases& b) {
  const std::uint64_t base = b.time.value_or(0);
  auto component = [&](std::string_view key, std::uint64_t from_base) -> std::int64_t {
    if (const auto v = number(m, key)) return *v;
    return static_cast<std::int64_t>(from_base);
  };
  const std::int64_t hour = component("hour", base / kHour);
  const std::int64_t minute = component("minute", base / kMinute % 60);
  const std::int64_t second = component("second", base / 1'000'000'000 % 60);
  __int128 fraction = base % 1'000'000'000;
  if (find(m, "millisecond") || find(m, "microsecond") || find(m, "nanosecond")) {
    fraction = static_cast<__int128>(number(m, "millisecond").value_or(0)) * 1'000'000 +
               static_cast<__int128>(number(m, "microsecond").value_or(0)) * 1'000 +
               number(m, "nanosecond").value_or(0);
  }
  if (hour < 0 || hour > 23) fail("hours must be 0-23");
  if (minute < 0 || minute > 59) fail("minutes must be 0-59");
  if (second < 0 || second > 59) fail("seconds must be 0-59");
  if (fraction < 0 || fraction > 999'999'999) fail("invalid fractional seconds");
  return static_cast<std::uint64_t>(hour) * kHour + static_cast<std::uint64_t>(minute) * kMinute +
         static_cast<std::uint64_t>(second) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(fraction);
}

bool is_offset_text(std::string_view text) {
  return text.starts_with('+') || text.starts_with('-') || text == "Z" || text == "z";
}

// An epoch key: the exact key as a number, else a key equal without ASCII case holding an Integer.
std::optional<std::int64_t> epoch_key(const Map& m, std::string_view key,
                                      const CypherValue** found) {
  if (const CypherValue* v = find(m, key); v != nullptr) {
    if (const auto n = integer_component(*v)) {
      *found = v;
      return n;
    }
  }
  for (const auto& [k, v] : m) {
    if (equals_ascii_ci(k, key) && v.is(ValueKind::Integer)) {
      *found = &v;
      return v.as_int();
    }
  }
  return std::nullopt;
}

CypherValue date_time_from_map(const Map& m) {
  if (const std::string* text = text_key(m, "datetime")) {
    return CypherValue::date_time(parse_datetime_text(*text));
  }
  const CypherValue* found = nullptr;
  std::optional<__int128> instant;
  if (const auto millis = epoch_key(m, "epochMillis", &found)) {
    instant = static_cast<__int128>(*millis) * 1'000'000;
  } else if (const auto seconds = epoch_key(m, "epochSeconds", &found)) {
    instant =
        static_cast<__int128>(*seconds) * kNanosPerSecond + number(m, "nanosecond").value_or(0);
  }
  if (instant) {
    // The instant, seen in the zone the map names (UTC without one).
    const std::string* tz = text_key(m, "timezone");
    if (tz == nullptr) return date_time_from_epoch_nanos(*instant);
    std::int32_t offset = 0;
    std::optional<std::string> zone;
    if (is_offset_text(*tz)) {
      offset = parse_utc_offset(*tz);
    } else {
      offset = zone_offset_at_instant(
          *tz, static_cast<std::int64_t>(floor_div128(*instant, kNanosPerSecond)));
      zone = *tz;
    }
    CypherDateTime out =
        date_time_from_epoch_nanos(*instant + static_cast<__int128>(offset) * kNanosPerSecond)
            .as_date_time();
    out.offset_secs = offset;
    out.tz_name = std::move(zone);
    return CypherValue::date_time(std::move(out));
  }
  const Bases b = bases_of(m);
  const CypherDate date = date_from_components(TemporalKind::DateTime, m, b);
  CypherDateTime out{date.date, time_from_components(m, b), 0, std::nullopt};
  if (const std::string* tz = text_key(m, "timezone")) {
    if (is_offset_text(*tz)) {
      out.offset_secs = parse_utc_offset(*tz);
    } else {
      out.offset_secs = zone_offset_now(*tz);
      out.tz_name = *tz;
    }
  } else {
    out.offset_secs = b.offset.value_or(0);
    out.tz_name = b.inherited_zone;
  }
  if (out.tz_name) out.offset_secs = resolve_zone_offset(*out.tz_name, out.date, out.nanos);
  if (b.offset && find(m, "timezone") != nullptr) {
    std::int32_t base_offset = *b.offset;
    if (b.base_zone) {
      try {
        base_offset = resolve_zone_offset(*b.base_zone, out.date, out.nanos);
      } catch (const CypherError&) {
        // The base keeps the offset it was written with.
      }
    }
    if (base_offset != out.offset_secs) {
      const __int128 t = static_cast<__int128>(out.nanos) +
                         static_cast<__int128>(out.offset_secs - base_offset) * kNanosPerSecond;
      const __int128 carry = floor_div128(t, kNanosPerDay);
      out.date = add_days_plain(out.date, carry);
      out.nanos = static_cast<std::uint64_t>(t - carry * kNanosPerDay);
    }
  }
  return CypherValue::date_time(std::move(out));
}

CypherValue time_from_map(const Map& m) {
  if (const std::string* text = text_key(m, "time")) {
    return CypherValue::time(parse_time_text(*text));
  }
  const Bases b = bases_of(m);
  std::uint64_t nanos = time_from_components(m, b);
  std::int32_t offset = b.offset.value_or(0);
  if (const std::string* tz = text_key(m, "timezone")) {
    offset = zone_offset_now(*tz);
    if (b.offset && *b.offset != offset) {
      const __int128 t = static_cast<__int128>(nanos) +
                         static_cast<__int128>(offset - *b.offset) * kNanosPerSecond;
      nanos = static_cast<std::uint64_t>(t - floor_div128(t, kNanosPerDay) * kNanosPerDay);
    }
  }
  return CypherValue::time({nanos, offset});
}

CypherValue duration_from_map(const Map& m) {
  auto amount = [&](std::string_view key) -> double {
    const CypherValue* v = find(m, key);
    if (v == nullptr) return 0;
    if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_int());
    if (v->is(ValueKind::Float)) return v->as_float();
    return 0;
  };
  const double months = amount("years") * 12 + amount("months");
  double days = amount("weeks") * 7 + amount("days");
  double nanos = amount("hours") * 3.6e12 + amount("minutes") * 6e10 + amount("seconds") * 1e9 +
                 amount("milliseconds") * 1e6 + amount("microseconds") * 1e3 +
                 amount("nanoseconds");
  const double whole_months = std::isnan(months) ? 0 : std::trunc(months);
  days += (months - whole_months) * 30.436875;
  const double whole_days = std::isnan(days) ? 0 : std::trunc(days);
  nanos += (days - whole_days) * 8.64e13;
  auto saturate = [](double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  };
  __int128 total = 0;
  if (!std::isnan(nanos)) {
    constexpr double kLimit = 1.7014118346046923e38;
    total = nanos >= kLimit    ? std::numeric_limits<__int128>::max()
            : nanos <= -kLimit ? std::numeric_limits<__int128>::min()
                               : static_cast<__int128>(nanos);
  }
  return CypherValue::duration(
      duration_from_total(saturate(whole_months), saturate(whole_days), total));
}

CypherValue from_map(TemporalKind kind, const Map& m) {
  switch (kind) {
    case TemporalKind::Date: {
      if (const std::string* text = text_key(m, "date")) {
        return CypherValue::date(parse_date_text(*text));
      }
      return CypherValue::date(date_from_components(kind, m, bases_of(m)));
    }
    case TemporalKind::LocalTime: {
      const std::string* text = text_key(m, "time");
      if (text == nullptr && find(m, "time") == nullptr) text = text_key(m, "localtime");
      if (text != nullptr) return CypherValue::local_time(parse_local_time_text(*text));
      return CypherValue::local_time({time_from_components(m, bases_of(m))});
    }
    case TemporalKind::Time:
      return time_from_map(m);
    case TemporalKind::LocalDateTime: {
      if (const std::string* text = text_key(m, "localdatetime")) {
        return CypherValue::local_date_time(parse_local_datetime_text(*text));
      }
      const Bases b = bases_of(m);
      const CypherDate date = date_from_components(kind, m, b);
      return CypherValue::local_date_time({date.date, time_from_components(m, b), date.cycles});
    }
    case TemporalKind::DateTime:
      return date_time_from_map(m);
    case TemporalKind::Duration:
      return duration_from_map(m);
  }
  return CypherValue::null();
}

CypherValue from_text(TemporalKind kind, std::string_view text) {
  switch (kind) {
    case TemporalKind::Date:
      return CypherValue::date(parse_date_text(text));
    case TemporalKind::LocalTime:
      return CypherValue::local_time(parse_local_time_text(text));
    case TemporalKind::Time:
      return CypherValue::time(parse_time_text(text));
    case TemporalKind::LocalDateTime:
      return CypherValue::local_date_time(parse_local_datetime_text(text));
    case TemporalKind::DateTime:
      return CypherValue::date_time(parse_datetime_text(text));
    case TemporalKind::Duration:
      return CypherValue::duration(parse_duration_text(text));
  }
  return CypherValue::null();
}

// One temporal value converted to the kind; none when the table has no conversion.
std::optional<CypherValue> convert(TemporalKind kind, const CypherValue& v) {
  const ValueKind from = v.kind();
  if ((kind == TemporalKind::Date && from == ValueKind::Date) ||
      (kind == TemporalKind::LocalTime && from == ValueKind::LocalTime) ||
      (kind == TemporalKind::Time && from == ValueKind::Time) ||
      (kind == TemporalKind::LocalDateTime && from == ValueKind::LocalDateTime) ||
      (kind == TemporalKind::DateTime && from == ValueKind::DateTime) ||
      (kind == TemporalKind::Duration && from == ValueKind::Duration)) {
    return v.clone();
  }
  switch (kind) {
    case TemporalKind::Date:
      if (from == ValueKind::LocalDateTime) {
        return CypherValue::date({v.as_local_date_time().date, v.as_local_date_time().cycles});
      }
      if (from == ValueKind::DateTime) return CypherValue::date({v.as_date_time().date, 0});
      break;
    case TemporalKind::LocalTime:
    case TemporalKind::Time: {
      std::optional<std::uint64_t> nanos;
      std::int32_t offset = 0;
      if (from == ValueKind::Time) nanos = v.as_time().nanos;
      if (from == ValueKind::LocalTime) nanos = v.as_local_time().nanos;
      if (from == ValueKind::LocalDateTime) nanos = v.as_local_date_time().nanos;
      if (from == ValueKind::DateTime) {
        nanos = v.as_date_time().nanos;
        offset = v.as_date_time().offset_secs;
      }
      if (!nanos) break;
      if (kind == TemporalKind::LocalTime) return CypherValue::local_time({*nanos});
      return CypherValue::time({*nanos, offset});
    }
    case TemporalKind::LocalDateTime:
      if (from == ValueKind::Date) {
        return CypherValue::local_date_time({v.as_date().date, 0, v.as_date().cycles});
      }
      if (from == ValueKind::DateTime) {
        return CypherValue::local_date_time({v.as_date_time().date, v.as_date_time().nanos, 0});
      }
      break;
    case TemporalKind::DateTime:
      if (from == ValueKind::Date) {
        return CypherValue::date_time({v.as_date().date, 0, 0, std::nullopt});
      }
      if (from == ValueKind::LocalDateTime) {
        return CypherValue::date_time(
            {v.as_local_date_time().date, v.as_local_date_time().nanos, 0, std::nullopt});
      }
      break;
    case TemporalKind::Duration:
      break;
  }
  return std::nullopt;
}

CypherValue with_pattern(TemporalKind kind, const CypherValue& text, const CypherValue& pattern) {
  if (text.is_null() || pattern.is_null()) return CypherValue::null();
  if (!text.is(ValueKind::String) || !pattern.is(ValueKind::String)) {
    fail(std::string(name_of(kind)) + "(string, pattern) requires string arguments");
  }
  const std::string& t = text.as_string();
  const std::string& p = pattern.as_string();
  if (kind == TemporalKind::Date) {
    std::string reason;
    const auto fields = read_with_pattern(t, p, false, reason);
    if (!fields) fail("date(): cannot parse '" + t + "' with pattern '" + p + "': " + reason);
    return CypherValue::date({fields->date, 0});
  }
  const CypherLocalDateTime local = parse_with_pattern(t, p);
  if (kind == TemporalKind::LocalDateTime) return CypherValue::local_date_time(local);
  return CypherValue::date_time({local.date, local.nanos, 0, std::nullopt});
}

[[noreturn]] void count_error(TemporalKind kind) {
  switch (kind) {
    case TemporalKind::Date:
    case TemporalKind::LocalDateTime:
    case TemporalKind::DateTime:
      fail(std::string(name_of(kind)) + "() expects 0, 1, or 2 arguments");
    case TemporalKind::LocalTime:
    case TemporalKind::Time:
      fail(std::string(name_of(kind)) + "() expects 0 or 1 argument");
    case TemporalKind::Duration:
      fail("duration() expects 1 argument");
  }
  fail("");
}

}  // namespace

std::optional<std::int64_t> integer_component(const CypherValue& v) {
  if (v.is(ValueKind::Integer)) return v.as_int();
  if (!v.is(ValueKind::Float)) return std::nullopt;
  const double f = v.as_float();
  if (std::isnan(f)) return 0;
  if (f >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

std::optional<TemporalParts> temporal_parts(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Date:
      return TemporalParts{v.as_date(), std::nullopt, std::nullopt, std::nullopt};
    case ValueKind::LocalTime:
      return TemporalParts{std::nullopt, v.as_local_time().nanos, std::nullopt, std::nullopt};
    case ValueKind::Time:
      return TemporalParts{std::nullopt, v.as_time().nanos, v.as_time().offset_secs, std::nullopt};
    case ValueKind::LocalDateTime: {
      const auto& t = v.as_local_date_time();
      return TemporalParts{CypherDate{t.date, t.cycles}, t.nanos, std::nullopt, std::nullopt};
    }
    case ValueKind::DateTime: {
      const auto& t = v.as_date_time();
      return TemporalParts{CypherDate{t.date, 0}, t.nanos, t.offset_secs, t.tz_name};
    }
    default:
      return std::nullopt;
  }
}

CypherValue date_time_from_epoch_nanos(__int128 nanos) {
  const __int128 days = floor_div128(nanos, kNanosPerDay);
  const CalendarDate date = add_days_plain(CalendarDate{0}, days);
  return CypherValue::date_time(
      {date, static_cast<std::uint64_t>(nanos - days * kNanosPerDay), 0, std::nullopt});
}

CypherValue construct_temporal(TemporalKind kind, std::span<const CypherValue> args) {
  if (args.empty() && kind == TemporalKind::Duration) fail("duration() requires an argument");
  const bool takes_pattern = kind == TemporalKind::Date || kind == TemporalKind::LocalDateTime ||
                             kind == TemporalKind::DateTime;
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !takes_pattern)) count_error(kind);
  if (args.size() == 2) return with_pattern(kind, args[0], args[1]);
  const CypherValue& arg = args[0];
  if (arg.is_null()) return CypherValue::null();
  if (arg.is(ValueKind::String)) return from_text(kind, arg.as_string());
  if (arg.is(ValueKind::Map)) return from_map(kind, arg.as_map());
  if (auto v = convert(kind, arg)) return std::move(*v);
  fail(std::string(name_of(kind)) + "() cannot convert " + std::string(arg.type_name()) + " to " +
       std::string(name_of(kind)));
}

}  // namespace lumivale::cypher::temporal
