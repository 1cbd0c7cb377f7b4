// The temporal arms: each hands its arguments to the temporal library.
#include "cypher/functions/temporal_functions.h"

#include "cypher/cypher_error.h"
#include "cypher/temporal/constructors.h"
#include "cypher/temporal/duration_functions.h"
#include "cypher/temporal/truncate.h"

namespace lumivale::cypher::functions {
namespace {

using temporal::Between;
using temporal::TemporalKind;
using temporal::TruncateKind;

CypherValue between(Between form, const char* name, std::span<const CypherValue> args) {
  if (args.size() != 2) {
    throw CypherError::type(std::string(name) + "() expects 2 arguments");
  }
  return temporal::duration_between(form, args[0], args[1]);
}

}  // namespace

CypherValue temporal_constructor(ClockKind kind, std::span<const CypherValue> args) {
  switch (kind) {
    case ClockKind::Date:
      return temporal::construct_temporal(TemporalKind::Date, args);
    case ClockKind::Time:
      return temporal::construct_temporal(TemporalKind::Time, args);
    case ClockKind::LocalTime:
      return temporal::construct_temporal(TemporalKind::LocalTime, args);
    case ClockKind::LocalDateTime:
      return temporal::construct_temporal(TemporalKind::LocalDateTime, args);
    case ClockKind::DateTime:
      return temporal::construct_temporal(TemporalKind::DateTime, args);
  }
  return CypherValue::null();
}

CypherValue temporal_function(TemporalOp op, std::span<const CypherValue> args) {
  switch (op) {
    case TemporalOp::Duration:
      return temporal::construct_temporal(TemporalKind::Duration, args);
    case TemporalOp::FromEpoch:
      return temporal::datetime_from_epoch(args);
    case TemporalOp::FromEpochMillis:
      return temporal::datetime_from_epoch_millis(args);
    case TemporalOp::Between:
      return between(Between::Full, "duration.between", args);
    case TemporalOp::InMonths:
      return between(Between::Months, "duration.inMonths", args);
    case TemporalOp::InDays:
      return between(Between::Days, "duration.inDays", args);
    case TemporalOp::InSeconds:
      return between(Between::Seconds, "duration.inSeconds", args);
    case TemporalOp::Format:
      return temporal::format_temporal(args);
    case TemporalOp::TruncateDate:
      return temporal::truncate_temporal(TruncateKind::Date, args);
    case TemporalOp::TruncateTime:
      return temporal::truncate_temporal(TruncateKind::Time, args);
    case TemporalOp::TruncateLocalTime:
      return temporal::truncate_temporal(TruncateKind::LocalTime, args);
    case TemporalOp::TruncateLocalDateTime:
      return temporal::truncate_temporal(TruncateKind::LocalDateTime, args);
    case TemporalOp::TruncateDateTime:
      return temporal::truncate_temporal(TruncateKind::DateTime, args);
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::functions
