// Zone rules through date/tz over the operating system's zone files.
#include "cypher/temporal/zones.h"

#include <date/tz.h>

#include <chrono>
#include <string>

#include "cypher/cypher_error.h"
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

}  // namespace

bool is_known_zone(std::string_view zone) { return find_zone(zone) != nullptr; }

std::int32_t resolve_zone_offset(std::string_view name, CalendarDate date, std::uint64_t nanos) {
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
  if (info.result != date::local_info::unique) {
    throw CypherError::type("ambiguous or invalid datetime in timezone");
  }
  return static_cast<std::int32_t>(info.first.offset.count());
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
