// Property reads on self-contained values, duration and instant fields, and the CSV row context.
#include "cypher/eval/property_access.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/temporal/temporal_fields.h"

namespace lumivale::cypher::eval {

// A statement's (or, outside any statement, a thread's) LOAD CSV row context, as runs:
// consecutive positions reading consecutive lines of one source share one entry, so a load of
// millions of rows holds a handful of entries, not a copy of the source text per row. Guarded,
// since the workers of a statement share their owner's.
struct CsvRowContext {
  struct Run {
    std::size_t first_position;
    std::uint64_t first_line;
    std::size_t count;
    std::string source;
  };
  std::mutex mutex;
  std::vector<Run> runs;
  std::size_t positions = 0;
};

namespace {

using temporal::kNanosPerSecond;

__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
__int128 floor_mod(__int128 a, __int128 b) { return a - floor_div(a, b) * b; }

CypherValue int128_value(__int128 v) { return CypherValue::integer(static_cast<std::int64_t>(v)); }

// epochMillis / epochSeconds of a local date-time.
std::optional<CypherValue> local_instant_field(const temporal::CypherLocalDateTime& v,
                                               std::string_view key) {
  const __int128 days = temporal::day_number(v.date, v.cycles);
  if (key == "epochMillis") return int128_value(days * 86'400'000 + v.nanos / 1'000'000);
  if (key == "epochSeconds") return int128_value(days * 86'400 + v.nanos / 1'000'000'000);
  return std::nullopt;
}

std::optional<CypherValue> date_time_field(const temporal::CypherDateTime& v,
                                           std::string_view key) {
  if (auto c = temporal::date_component(0, v.date, key)) return c;
  if (key == "offset") return CypherValue::string(temporal::format_utc_offset(v.offset_secs));
  if (key == "timezone") {
    if (v.tz_name) return CypherValue::string(*v.tz_name);
    return CypherValue::string(temporal::format_utc_offset(v.offset_secs));
  }
  const __int128 instant = temporal::instant_nanos(v);
  if (key == "epochMillis") return int128_value(instant / 1'000'000);
  if (key == "epochSeconds") return int128_value(instant / kNanosPerSecond);
  if (key == "offsetMinutes") return CypherValue::integer(v.offset_secs / 60);
  if (key == "offsetSeconds") return CypherValue::integer(v.offset_secs);
  return temporal::time_component(v.nanos, v.offset_secs, key);
}

CypherValue or_null(std::optional<CypherValue> v) {
  return v ? std::move(*v) : CypherValue::null();
}

CypherValue stored_property(const core::PropertyMap& props, std::string_view key) {
  auto it = props.find(key);
  return it == props.end() ? CypherValue::null() : property_to_value(it->second);
}

}  // namespace

std::optional<CypherValue> duration_field(const temporal::CypherDuration& d, std::string_view key) {
  const __int128 total = temporal::total_nanos(d);
  constexpr __int128 kMinute = 60 * kNanosPerSecond;
  constexpr __int128 kHour = 3600 * kNanosPerSecond;
  if (key == "years") return CypherValue::integer(d.months / 12);
  if (key == "quarters") return CypherValue::integer(d.months / 3);
  if (key == "months") return CypherValue::integer(d.months);
  if (key == "weeks") return CypherValue::integer(d.days / 7);
  if (key == "days") return CypherValue::integer(d.days);
  if (key == "hours") return int128_value(floor_div(total, kHour));
  if (key == "minutes") return int128_value(floor_div(total, kMinute));
  if (key == "seconds") return int128_value(floor_div(total, kNanosPerSecond));
  if (key == "milliseconds") return int128_value(floor_div(total, 1'000'000));
  if (key == "microseconds") return int128_value(floor_div(total, 1'000));
  if (key == "nanoseconds") return int128_value(total);
  if (key == "monthsOfYear") return int128_value(floor_mod(d.months, 12));
  if (key == "quartersOfYear") return int128_value(floor_mod(d.months, 12) / 3);
  if (key == "monthsOfQuarter") return int128_value(floor_mod(d.months, 3));
  if (key == "daysOfWeek") return int128_value(floor_mod(d.days, 7));
  if (key == "minutesOfHour") return int128_value(floor_mod(total / kMinute, 60));
  if (key == "secondsOfMinute") return int128_value(floor_mod(total / kNanosPerSecond, 60));
  if (key == "millisecondsOfSecond") return int128_value(floor_mod(total / 1'000'000, 1'000));
  if (key == "microsecondsOfSecond") return int128_value(floor_mod(total / 1'000, 1'000'000));
  if (key == "nanosecondsOfSecond") return int128_value(floor_mod(total, kNanosPerSecond));
  return std::nullopt;
}

CypherValue eval_property_access(const CypherValue& value, std::string_view key) {
  switch (value.kind()) {
    case ValueKind::Null:
      return CypherValue::null();
    case ValueKind::Map: {
      const auto& m = value.as_map();
      auto it = m.find(key);
      return it == m.end() ? CypherValue::null() : it->second.clone();
    }
    case ValueKind::Node:
      return stored_property(value.as_node().properties, key);
    case ValueKind::Edge:
      return stored_property(value.as_edge().properties, key);
    case ValueKind::Date:
      return or_null(temporal::date_component(value.as_date().cycles, value.as_date().date, key));
    case ValueKind::LocalTime:
      return or_null(temporal::local_time_component(value.as_local_time().nanos, key));
    case ValueKind::Time:
      return or_null(
          temporal::time_component(value.as_time().nanos, value.as_time().offset_secs, key));
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      if (auto c = temporal::date_component(v.cycles, v.date, key)) return std::move(*c);
      if (auto c = temporal::local_time_component(v.nanos, key)) return std::move(*c);
      return or_null(local_instant_field(v, key));
    }
    case ValueKind::DateTime:
      return or_null(date_time_field(value.as_date_time(), key));
    case ValueKind::Duration:
      return or_null(duration_field(value.as_duration(), key));
    default:
      throw CypherError::type(
          "Type mismatch: expected a map, node, relationship, point or temporal value for "
          "property access, got " +
          std::string(value.type_name()));
  }
}

std::size_t push_csv_row_context(std::string_view source, std::uint64_t line) {
  CsvRowContext& rows = *statement_table(&QueryContext::csv_rows, true);
  const std::lock_guard lock(rows.mutex);
  const std::size_t position = rows.positions++;
  if (!rows.runs.empty()) {
    CsvRowContext::Run& last = rows.runs.back();
    if (last.first_position + last.count == position && last.first_line + last.count == line &&
        last.source == source) {
      ++last.count;
      return position;
    }
  }
  rows.runs.push_back(CsvRowContext::Run{position, line, 1, std::string(source)});
  return position;
}

std::optional<std::pair<std::string, std::uint64_t>> csv_row_context(std::size_t position) {
  CsvRowContext* rows = statement_table(&QueryContext::csv_rows, false);
  if (rows == nullptr) return std::nullopt;
  const std::lock_guard lock(rows->mutex);
  if (position >= rows->positions) return std::nullopt;
  const auto after = std::upper_bound(
      rows->runs.begin(), rows->runs.end(), position,
      [](std::size_t p, const CsvRowContext::Run& run) { return p < run.first_position; });
  if (after == rows->runs.begin()) return std::nullopt;
  const CsvRowContext::Run& run = *std::prev(after);
  if (position - run.first_position >= run.count) return std::nullopt;
  return std::pair(run.source, run.first_line + (position - run.first_position));
}

void clear_csv_row_context() {
  // The statement's is dropped, not emptied: workers that share it keep it until they end.
  if (QueryContext* statement = current_query_context()) statement->csv_rows.reset();
  CsvRowContext& own = thread_table<CsvRowContext>();
  std::vector<CsvRowContext::Run>().swap(own.runs);
  own.positions = 0;
}

std::optional<std::int64_t> slot_non_negative_integer(const frame::Row& row, std::size_t slot) {
  if (slot >= row.size()) return std::nullopt;
  const auto& s = row[slot];
  if (s.tag() != frame::SlotTag::Integer || s.as_int() < 0) return std::nullopt;
  return s.as_int();
}

}  // namespace lumivale::cypher::eval
