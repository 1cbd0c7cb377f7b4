// Truncation by unit and the map entries applied after it.
#include "cypher/temporal/truncate.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/constructors.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/temporal/zones.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::temporal {
namespace {

using Map = CypherValue::Map;

[[noreturn]] void fail(std::string message) { throw CypherError::type(std::move(message)); }

// Date units from coarsest to finest, then the time units.
enum class Unit : std::uint8_t {
  Millennium,
  Century,
  Decade,
  Year,
  WeekYear,
  Quarter,
  Month,
  Week,
  Day,
  Hour,
  Minute,
  Second,
  Millisecond,
  Microsecond,
  None,
};

Unit unit_of(std::string_view unit) {
  static constexpr std::pair<std::string_view, Unit> kUnits[] = {
      {"millennium", Unit::Millennium},
      {"century", Unit::Century},
      {"decade", Unit::Decade},
      {"year", Unit::Year},
      {"weekyear", Unit::WeekYear},
      {"quarter", Unit::Quarter},
      {"month", Unit::Month},
      {"week", Unit::Week},
      {"day", Unit::Day},
      {"hour", Unit::Hour},
      {"minute", Unit::Minute},
      {"second", Unit::Second},
      {"millisecond", Unit::Millisecond},
      {"microsecond", Unit::Microsecond},
  };
  for (const auto& [name, u] : kUnits) {
    if (name == unit) return u;
  }
  return Unit::None;
}

bool is_date_unit(Unit u) { return u <= Unit::Day; }
bool is_time_unit(Unit u) { return u >= Unit::Day && u != Unit::None; }

std::optional<std::int64_t> int_entry(const Map* m, std::string_view key) {
  if (m == nullptr) return std::nullopt;
  auto it = m->find(key);
  if (it == m->end() || !it->second.is(ValueKind::Integer)) return std::nullopt;
  return it->second.as_int();
}

// The true-year date at the start of the unit.
CypherDate truncate_date(const CypherDate& value, Unit unit, std::string_view unit_text) {
  if (!is_date_unit(unit)) fail("unsupported date truncation unit: " + std::string(unit_text));
  const std::int64_t year = true_year(value);
  auto january_first = [&](std::int64_t y) {
    const auto d = date_from_true_year(y, 1, 1);
    if (!d) fail("invalid truncated date");
    return *d;
  };
  const CalendarDate date = value.date;
  // The calendar repeats every 400 years: finer units keep the cycles as they are.
  auto same_cycles = [&](std::optional<CalendarDate> d) {
    if (!d) fail("invalid truncated date");
    return CypherDate{*d, value.cycles};
  };
  switch (unit) {
    case Unit::Millennium:
      return january_first(year / 1000 * 1000);
    case Unit::Century:
      return january_first(year / 100 * 100);
    case Unit::Decade:
      return january_first(year / 10 * 10);
    case Unit::Year:
      return same_cycles(calendar_date(date.year(), 1, 1));
    case Unit::WeekYear:
      return same_cycles(iso_week_date(iso_week_of(date).first, 1, 1));
    case Unit::Quarter:
      return same_cycles(calendar_date(date.year(), (date.month() - 1) / 3 * 3 + 1, 1));
    case Unit::Month:
      return same_cycles(calendar_date(date.year(), date.month(), 1));
    case Unit::Week:
      return same_cycles(
          CalendarDate{date.days - static_cast<std::int32_t>(iso_weekday(date.days)) + 1});
    default:
      return value;
  }
}

std::uint64_t truncate_time(std::uint64_t nanos, Unit unit, std::string_view unit_text) {
  static constexpr std::uint64_t kSizes[] = {3'600'000'000'000ULL, 60'000'000'000ULL,
                                             1'000'000'000ULL, 1'000'000ULL, 1'000ULL};
  if (unit == Unit::Day) return 0;
  if (!is_time_unit(unit)) fail("unsupported time truncation unit: " + std::string(unit_text));
  const std::uint64_t size = kSizes[static_cast<int>(unit) - static_cast<int>(Unit::Hour)];
  return nanos / size * size;
}

// Month and day entries, and dayOfWeek after a week: only those finer than the unit; a
// replacement that gives no date is skipped.
CypherDate apply_date_overrides(CypherDate value, Unit unit, const Map* m) {
  if (m == nullptr) return value;
  CalendarDate d = value.date;
  if (unit == Unit::Week) {
    if (const auto dow = int_entry(m, "dayOfWeek"); dow && *dow >= 1 && *dow <= 7) {
      try {
        d = add_days_plain(d, *dow - 1);
      } catch (const CypherError&) {
      }
    }
  }
  if (unit < Unit::Month && unit != Unit::Week) {
    if (const auto month = int_entry(m, "month"); month && *month >= 1 && *month <= 12) {
      if (const auto r = calendar_date(d.year(), *month, d.day())) d = *r;
    }
  }
  if (unit < Unit::Day) {
    if (const auto day = int_entry(m, "day"); day && *day >= 1 && *day <= 31) {
      if (const auto r = calendar_date(d.year(), d.month(), *day)) d = *r;
    }
  }
  return CypherDate{d, value.cycles};
}

// Time entries finer than the unit, added. After a day or a coarser unit the time is midnight and
// every entry acts, the hour too: truncating to the day with {hour: 2, minute: 30} gives 02:30.
__int128 time_additions(Unit unit, const Map* m) {
  if (m == nullptr) return 0;
  static constexpr std::pair<std::string_view, std::int64_t> kEntries[] = {
      {"hour", 3'600'000'000'000LL}, {"minute", 60'000'000'000LL}, {"second", 1'000'000'000LL},
      {"millisecond", 1'000'000LL},  {"microsecond", 1'000LL},     {"nanosecond", 1LL}};
  // Index of the first entry that acts.
  int first = 0;
  if (unit >= Unit::Hour) first = static_cast<int>(unit) - static_cast<int>(Unit::Hour) + 1;
  __int128 total = 0;
  for (int i = first; i < 6; ++i) {
    if (const auto v = int_entry(m, kEntries[i].first)) {
      total += static_cast<__int128>(*v) * kEntries[i].second;
    }
  }
  return total;
}

std::uint64_t wrap_in_day(__int128 t) {
  return static_cast<std::uint64_t>(t - floor_div128(t, kNanosPerDay) * kNanosPerDay);
}

bool is_offset_text(std::string_view text) {
  return text.starts_with('+') || text.starts_with('-') || text == "Z" || text == "z";
}

const std::string* timezone_entry(const Map* m) {
  if (m == nullptr) return nullptr;
  auto it = m->find("timezone");
  return it != m->end() && it->second.is(ValueKind::String) ? &it->second.as_string() : nullptr;
}

CypherValue truncate_date_value(const CypherValue& value, Unit unit, std::string_view unit_text,
                                const Map* m) {
  CypherDate date;
  switch (value.kind()) {
    case ValueKind::Date:
      date = value.as_date();
      break;
    case ValueKind::LocalDateTime:
      date = {value.as_local_date_time().date, value.as_local_date_time().cycles};
      break;
    case ValueKind::DateTime:
      date = {value.as_date_time().date, 0};
      break;
    default:
      fail("truncation requires a date-like temporal value");
  }
  CypherDate out = truncate_date(date, unit, unit_text);
  if (m == nullptr) return CypherValue::date(out);
  if (unit == Unit::Week) return CypherValue::date(apply_date_overrides(out, unit, m));
  auto entry = [&](std::string_view key) -> std::optional<std::int64_t> {
    auto it = m->find(key);
    if (it == m->end()) return std::nullopt;
    return integer_component(it->second);
  };
  // The year entry replaces the stored year and keeps the cycles.
  const std::int64_t year = entry("year").value_or(out.date.year());
  const std::int64_t month = entry("month").value_or(out.date.month());
  const std::int64_t day = entry("day").value_or(out.date.day());
  const auto filled = calendar_date(year, month, day);
  if (!filled) fail("invalid date after fill");
  return CypherValue::date({*filled, out.cycles});
}

CypherValue truncate_time_value(TruncateKind kind, const CypherValue& value, Unit unit,
                                std::string_view unit_text, const Map* m) {
  const auto parts = temporal_parts(value);
  if (!parts || (kind == TruncateKind::LocalTime && !parts->nanos)) {
    fail("truncation requires a time-like temporal value");
  }
  std::uint64_t nanos = parts->nanos.value_or(0);
  std::int32_t offset = parts->offset.value_or(0);
  // Added entries wrap within the day, as a duration added to a time does.
  nanos = wrap_in_day(static_cast<__int128>(truncate_time(nanos, unit, unit_text)) +
                      time_additions(unit, m));
  if (kind == TruncateKind::LocalTime) return CypherValue::local_time({nanos});
  if (const std::string* tz = timezone_entry(m)) {
    try {
      offset = zone_offset_now(*tz);
    } catch (const CypherError&) {
      // An unreadable zone leaves the offset as it was.
    }
  }
  return CypherValue::time({nanos, offset});
}

CypherValue truncate_date_time_value(TruncateKind kind, const CypherValue& value, Unit unit,
                                     std::string_view unit_text, const Map* m) {
  CypherDate date;
  std::uint64_t nanos = 0;
  std::int32_t offset = 0;
  std::optional<std::string> zone;
  switch (value.kind()) {
    case ValueKind::Date:
      date = value.as_date();
      break;
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      date = {v.date, v.cycles};
      nanos = v.nanos;
      break;
    }
    case ValueKind::DateTime: {
      const auto& v = value.as_date_time();
      date = {v.date, 0};
      nanos = v.nanos;
      offset = v.offset_secs;
      zone = v.tz_name;
      break;
    }
    default:
      fail("truncation requires a datetime-like temporal value");
  }
  if (unit >= Unit::Hour && unit != Unit::None) {
    nanos = truncate_time(nanos, unit, unit_text);
  } else {
    date = apply_date_overrides(truncate_date(date, unit, unit_text), unit, m);
    nanos = 0;
  }
  // Added entries carry into the date, as a duration added to a date-time does.
  const __int128 t = static_cast<__int128>(nanos) + time_additions(unit, m);
  const __int128 carry = floor_div128(t, kNanosPerDay);
  if (carry != 0) date = add_days_extended(date, carry);
  nanos = static_cast<std::uint64_t>(t - carry * kNanosPerDay);
  if (kind == TruncateKind::LocalDateTime) {
    return CypherValue::local_date_time({date.date, nanos, date.cycles});
  }
  if (date.cycles != 0) fail("datetime year out of supported range");
  if (const std::string* tz = timezone_entry(m)) {
    if (is_offset_text(*tz)) {
      try {
        offset = parse_utc_offset(*tz);
        zone.reset();
      } catch (const CypherError&) {
      }
    } else {
      zone = *tz;
    }
  }
  // A named zone gives the truncated local time its own offset there, as a sum does: midnight of
  // a day whose clocks change later keeps the offset of that midnight, not the input's. A name
  // written beside an offset and never checked leaves that offset as it was.
  if (zone && is_known_zone(*zone)) {
    const ZonedLocal placed = place_in_zone(*zone, date.date, nanos, offset);
    return CypherValue::date_time({placed.date, placed.nanos, placed.offset_secs, std::move(zone)});
  }
  return CypherValue::date_time({date.date, nanos, offset, std::move(zone)});
}

}  // namespace

CypherValue truncate_temporal(TruncateKind kind, std::span<const CypherValue> args) {
  if (args.empty() || args.size() > 3) fail("truncate() expects 2 or 3 arguments");
  if (!args[0].is(ValueKind::String)) fail("first argument to truncate() must be a string unit");
  const std::string unit_text = ascii_lower(args[0].as_string());
  if (args.size() == 1) fail("truncate() requires a temporal value");
  const Map* m = args.size() == 3 && args[2].is(ValueKind::Map) ? &args[2].as_map() : nullptr;
  const Unit unit = unit_of(unit_text);
  switch (kind) {
    case TruncateKind::Date:
      return truncate_date_value(args[1], unit, unit_text, m);
    case TruncateKind::Time:
    case TruncateKind::LocalTime:
      return truncate_time_value(kind, args[1], unit, unit_text, m);
    case TruncateKind::LocalDateTime:
    case TruncateKind::DateTime:
      return truncate_date_time_value(kind, args[1], unit, unit_text, m);
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::temporal
