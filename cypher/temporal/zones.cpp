// Zone rules through date/tz over the operating system's zone files.
#include "cypher/temporal/zones.h"

#include <date/tz.h>

#include <chrono>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_parse.h"
#include "platform/clock.h"

namespace lumivale::cypher::temporal {
namespace {

// The zone library's years; the rules carry no transitions near these ends anyway.
constexpr std::int32_t kZoneYearLimit = 32000;

const date::time_zone* find_zone(std::string_view name) {
  // Names of the database are printable ASCII; anything else cannot name a zone.
  if (name.empty() || name.size() > 64) return nullptr;
  thread_local std::string last_name;
  thread_local const date::time_zone* last_zone = nullptr;
  if (last_zone != nullptr && name == last_name) return last_zone;
  try {
    const date::time_zone* zone = date::locate_zone(name);
    last_name.assign(name);
    last_zone = zone;
    return zone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone& zone_or_throw(std::string_view name) {
  const date::time_zone* zone = find_zone(name);
  if (zone == nullptr) throw CypherError::type("unknown timezone: " + std::string(name));
  return *zone;
}

// The zone's rule at a local date and time of day (unique, in a gap or in an overlap); throws the
// texts of an unknown zone, a time past the day and a year past the zone rules' range.
date::local_info local_info_in_zone(std::string_view name, CalendarDate date, std::uint64_t nanos) {
  const date::time_zone& zone = zone_or_throw(name);
  if (nanos >= static_cast<std::uint64_t>(kNanosPerDay)) {
    throw CypherError::type("invalid time for tz resolution");
  }
  const std::int32_t year = date.year();
  if (year <= -kZoneYearLimit || year >= kZoneYearLimit) {
    throw CypherError::type("ambiguous or invalid datetime in timezone");
  }
  const date::local_seconds local{
      std::chrono::seconds(static_cast<std::int64_t>(date.days) * 86'400 +
                           static_cast<std::int64_t>(nanos / 1'000'000'000))};
  const date::local_info info = zone.get_info(local);
  return info;
}

}  // namespace

bool is_known_zone(std::string_view zone) { return find_zone(zone) != nullptr; }

std::int32_t resolve_zone_offset(std::string_view name, CalendarDate date, std::uint64_t nanos) {
  const date::local_info info = local_info_in_zone(name, date, nanos);
  if (info.result != date::local_info::unique) {
    throw CypherError::type("ambiguous or invalid datetime in timezone");
  }
  return static_cast<std::int32_t>(info.first.offset.count());
}

ZonedLocal place_in_zone(std::string_view name, CalendarDate date, std::uint64_t nanos,
                         std::optional<std::int32_t> preferred) {
  const date::local_info info = local_info_in_zone(name, date, nanos);
  // In an overlap `first` holds the offset before the change, the earlier of the two instants.
  ZonedLocal out{date, nanos, static_cast<std::int32_t>(info.first.offset.count())};
  if (info.result == date::local_info::ambiguous && preferred &&
      *preferred == info.second.offset.count()) {
    out.offset_secs = *preferred;
  } else if (info.result == date::local_info::nonexistent) {
    const std::int64_t gap = (info.second.offset - info.first.offset).count();
    const __int128 t = static_cast<__int128>(nanos) + static_cast<__int128>(gap) * kNanosPerSecond;
    const __int128 carry = floor_div128(t, kNanosPerDay);
    if (carry != 0) out.date = add_days_plain(out.date, carry);
    out.nanos = static_cast<std::uint64_t>(t - carry * kNanosPerDay);
    out.offset_secs = static_cast<std::int32_t>(info.second.offset.count());
  }
  return out;
}

std::int32_t zone_offset_at_instant(std::string_view name, std::int64_t epoch_seconds) {
  const date::time_zone& zone = zone_or_throw(name);
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(kZoneYearLimit - 1) * 31'556'952;
  if (epoch_seconds <= -kLimit || epoch_seconds >= kLimit) {
    throw CypherError::type("ambiguous or invalid datetime in timezone");
  }
  const date::sys_seconds at{std::chrono::seconds(epoch_seconds)};
  return static_cast<std::int32_t>(zone.get_info(at).offset.count());
}

std::int32_t zone_offset_now(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-') || text == "Z" || text == "z") {
    return parse_utc_offset(text);
  }
  const date::time_zone& zone = zone_or_throw(text);
  const date::sys_seconds now{std::chrono::seconds(platform::wall_clock_ns() / 1'000'000'000)};
  return static_cast<std::int32_t>(zone.get_info(now).offset.count());
}

}  // namespace lumivale::cypher::temporal
