// Clock functions over the statement and real-time clocks.
#include "cypher/functions/clock_functions.h"

#include "cypher/eval/current_instant.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::functions {

CypherValue clock_value(ClockKind kind, bool realtime, std::span<const CypherValue> args) {
  if (!args.empty() && args[0].is_null()) return CypherValue::null();
  const eval::ClockReading r = eval::current_instant(realtime);
  switch (kind) {
    case ClockKind::Date:
      return CypherValue::date({r.local_date(), 0});
    case ClockKind::Time:
      return CypherValue::time({r.local_nanos_of_day(), r.offset_secs});
    case ClockKind::LocalTime:
      return CypherValue::local_time({r.local_nanos_of_day()});
    case ClockKind::LocalDateTime:
      return CypherValue::local_date_time({r.local_date(), r.local_nanos_of_day(), 0});
    case ClockKind::DateTime: {
      temporal::CypherDateTime dt;
      dt.date = r.local_date();
      dt.nanos = r.local_nanos_of_day();
      dt.offset_secs = r.offset_secs;
      return CypherValue::date_time(std::move(dt));
    }
  }
  return CypherValue::null();
}

CypherValue statement_timestamp() {
  const std::int64_t ns = eval::current_instant(false).instant_ns();
  std::int64_t ms = ns / 1'000'000;
  if (ns % 1'000'000 < 0) --ms;
  return CypherValue::integer(ms);
}

CypherValue session_user() {
  const eval::QueryContext* context = eval::current_query_context();
  if (context == nullptr || context->session_user.empty()) return CypherValue::null();
  return CypherValue::string(context->session_user);
}

}  // namespace lumivale::cypher::functions
