#include "apoc/arrow/columns.h"

#include <cstring>
#include <limits>

#include "apoc/export/export_entities.h"
#include "core/graph/stored_text.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::apoc::arrow {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

constexpr std::int64_t kMaxUtf8Bytes = std::numeric_limits<std::int32_t>::max();

}  // namespace

ColumnKind step_column_kind(ColumnKind state, core::PropertyKind kind) {
  using core::PropertyKind;
  switch (kind) {
    case PropertyKind::Int:
      if (state == ColumnKind::NoneYet || state == ColumnKind::Integer) return ColumnKind::Integer;
      if (state == ColumnKind::Float) return ColumnKind::Float;
      return ColumnKind::Text;
    case PropertyKind::Float:
      if (state == ColumnKind::NoneYet || state == ColumnKind::Integer ||
          state == ColumnKind::Float) {
        return ColumnKind::Float;
      }
      return ColumnKind::Text;
    case PropertyKind::Bool:
      if (state == ColumnKind::NoneYet || state == ColumnKind::Boolean) return ColumnKind::Boolean;
      return ColumnKind::Text;
    default:
      if (state == ColumnKind::NoneYet || state == ColumnKind::Other) return ColumnKind::Other;
      return ColumnKind::Text;
  }
}

namespace {

// The temporal kind of a stored value, NoneYet for any other value.
ColumnKind temporal_kind(const core::PropertyValue& value) {
  if (value.kind() != core::PropertyKind::String ||
      !core::is_temporal(core::read_stored_text(value.as_string()).kind)) {
    return ColumnKind::NoneYet;
  }
  switch (property_to_value(value).kind()) {
    case ValueKind::Date:
      return ColumnKind::Date;
    case ValueKind::LocalDateTime:
      return ColumnKind::LocalDateTime;
    case ValueKind::DateTime:
      return ColumnKind::DateTime;
    case ValueKind::LocalTime:
      return ColumnKind::LocalTime;
    case ValueKind::Duration:
      return ColumnKind::Duration;
    case ValueKind::Time:  // Arrow has no time of day with an offset: text
    default:
      return ColumnKind::NoneYet;
  }
}

bool fits_int64(__int128 value) {
  return value >= std::numeric_limits<std::int64_t>::min() &&
         value <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

ColumnKind step_column_kind(ColumnKind state, const core::PropertyValue& value) {
  const ColumnKind temporal = temporal_kind(value);
  if (temporal == ColumnKind::NoneYet) {
    if (state >= ColumnKind::Date) return ColumnKind::Text;
    return step_column_kind(state, value.kind());
  }
  if (state == ColumnKind::NoneYet || state == temporal) return temporal;
  return ColumnKind::Text;
}

std::optional<ArrowColumn> build_temporal_column(
    std::string name, ColumnKind kind, const std::vector<const core::PropertyValue*>& values) {
  using namespace cypher::temporal;
  ArrowType type = ArrowType::Utf8;
  switch (kind) {
    case ColumnKind::Date:
      type = ArrowType::Date32;
      break;
    case ColumnKind::LocalDateTime:
    case ColumnKind::DateTime:
      type = ArrowType::TimestampNanos;
      break;
    case ColumnKind::LocalTime:
      type = ArrowType::Time64Nanos;
      break;
    case ColumnKind::Duration:
      type = ArrowType::IntervalMonthDayNano;
      break;
    default:
      return std::nullopt;
  }
  ArrowColumnBuilder builder(std::move(name), type, values.size());
  std::optional<std::int32_t> offset;  // of the first date-time
  for (const core::PropertyValue* stored : values) {
    if (stored == nullptr) {
      builder.append_null();
      continue;
    }
    const CypherValue value = property_to_value(*stored);
    switch (kind) {
      case ColumnKind::Date: {
        const std::int64_t days = day_number(value.as_date().date, value.as_date().cycles);
        if (days < std::numeric_limits<std::int32_t>::min() ||
            days > std::numeric_limits<std::int32_t>::max()) {
          return std::nullopt;
        }
        const auto cell = static_cast<std::int32_t>(days);
        builder.append_fixed(&cell);
        break;
      }
      case ColumnKind::LocalDateTime: {
        const CypherLocalDateTime& local = value.as_local_date_time();
        const __int128 nanos =
            static_cast<__int128>(day_number(local.date, local.cycles)) * kNanosPerDay +
            static_cast<__int128>(local.nanos);
        if (!fits_int64(nanos)) return std::nullopt;
        const auto cell = static_cast<std::int64_t>(nanos);
        builder.append_fixed(&cell);
        break;
      }
      case ColumnKind::DateTime: {
        // A timestamp column has one zone: the values must share their offset and carry no
        // zone name, whose offsets may differ from row to row.
        const CypherDateTime& at = value.as_date_time();
        if (at.tz_name || (offset && *offset != at.offset_secs) || at.offset_secs % 60 != 0) {
          return std::nullopt;
        }
        if (!offset) {
          offset = at.offset_secs;
          builder.set_timezone(at.offset_secs == 0 ? std::string("UTC")
                                                   : format_offset_text(at.offset_secs));
        }
        const __int128 nanos = instant_nanos(at);
        if (!fits_int64(nanos)) return std::nullopt;
        const auto cell = static_cast<std::int64_t>(nanos);
        builder.append_fixed(&cell);
        break;
      }
      case ColumnKind::LocalTime: {
        const auto cell = static_cast<std::int64_t>(value.as_local_time().nanos);
        builder.append_fixed(&cell);
        break;
      }
      case ColumnKind::Duration: {
        const CypherDuration& duration = value.as_duration();
        const __int128 nanos = total_nanos(duration);
        if (duration.months < std::numeric_limits<std::int32_t>::min() ||
            duration.months > std::numeric_limits<std::int32_t>::max() ||
            duration.days < std::numeric_limits<std::int32_t>::min() ||
            duration.days > std::numeric_limits<std::int32_t>::max() || !fits_int64(nanos)) {
          return std::nullopt;
        }
        std::uint8_t cell[16];
        const auto months = static_cast<std::int32_t>(duration.months);
        const auto days = static_cast<std::int32_t>(duration.days);
        const auto span = static_cast<std::int64_t>(nanos);
        std::memcpy(cell, &months, 4);
        std::memcpy(cell + 4, &days, 4);
        std::memcpy(cell + 8, &span, 8);
        builder.append_fixed(cell);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return builder.finish();
}

ArrowType arrow_type_of(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      return ArrowType::Int64;
    case ColumnKind::Float:
      return ArrowType::Float64;
    case ColumnKind::Boolean:
      return ArrowType::Boolean;
    default:
      return ArrowType::Utf8;
  }
}

void append_property_cell(ArrowColumnBuilder& builder, ArrowType type,
                          const core::PropertyValue& value, std::string& scratch) {
  switch (type) {
    case ArrowType::Int64:
      builder.append_int(value.as_int());
      break;
    case ArrowType::Float64:
      builder.append_float(value.kind() == core::PropertyKind::Int
                               ? static_cast<double>(value.as_int())
                               : value.as_float());
      break;
    case ArrowType::Boolean:
      builder.append_bool(value.as_bool());
      break;
    case ArrowType::Utf8:
    default:  // property columns take only the four kinds above; any other as text
      if (value.kind() == core::PropertyKind::String &&
          core::is_plain_stored_text(value.as_string())) {
        builder.append_text(value.as_string());
      } else {
        scratch.clear();
        append_stored_value_text(scratch, value);
        builder.append_text(scratch);
      }
      break;
  }
}

ArrowColumnBuilder::ArrowColumnBuilder(std::string name, ArrowType type, std::size_t expected) {
  column_.name = std::move(name);
  column_.type = type;
  column_.validity.resize((expected + 7) / 8, 0);
  switch (type) {
    case ArrowType::Int64:
    case ArrowType::Float64:
    case ArrowType::Date32:
    case ArrowType::TimestampNanos:
    case ArrowType::Time64Nanos:
    case ArrowType::IntervalMonthDayNano:
      column_.values.resize(expected * arrow_value_width(type), 0);
      break;
    case ArrowType::Boolean:
      column_.values.resize((expected + 7) / 8, 0);
      break;
    case ArrowType::Utf8:
      column_.offsets.reserve(expected + 1);
      column_.offsets.push_back(0);
      column_.charge.add(column_.offsets.capacity() * sizeof(std::int32_t));
      break;
  }
  column_.charge.add(column_.validity.size() + column_.values.size());
}

void ArrowColumnBuilder::append_null() {
  switch (column_.type) {
    case ArrowType::Int64:
    case ArrowType::Float64: {
      const std::int64_t zero = 0;
      put_word(&zero);
      break;
    }
    case ArrowType::Boolean: {
      const auto row = static_cast<std::size_t>(column_.length);
      if ((row >> 3) >= column_.values.size()) column_.values.resize((row >> 3) * 2 + 8, 0);
      break;
    }
    case ArrowType::Utf8:
      column_.offsets.push_back(static_cast<std::int32_t>(text_bytes_));
      break;
    case ArrowType::Date32:
    case ArrowType::TimestampNanos:
    case ArrowType::Time64Nanos:
    case ArrowType::IntervalMonthDayNano:
      put_fixed(nullptr, arrow_value_width(column_.type));
      break;
  }
  mark(false);
}

void ArrowColumnBuilder::append_text(std::string_view text) {
  text_bytes_ += static_cast<std::int64_t>(text.size());
  if (text_bytes_ > kMaxUtf8Bytes) {
    throw CypherError::runtime("arrow: Utf8 column '" + column_.name + "' exceeds " +
                               std::to_string(kMaxUtf8Bytes) + " bytes");
  }
  const std::size_t before = column_.values.capacity();
  column_.values.insert(column_.values.end(), text.begin(), text.end());
  if (column_.values.capacity() > before) column_.charge.add(column_.values.capacity() - before);
  column_.offsets.push_back(static_cast<std::int32_t>(text_bytes_));
  mark(true);
}

ArrowColumn ArrowColumnBuilder::finish() {
  const auto rows = static_cast<std::size_t>(column_.length);
  if (column_.null_count == 0) {
    column_.validity.clear();
    column_.validity.shrink_to_fit();
  } else {
    column_.validity.resize((rows + 7) / 8);
  }
  switch (column_.type) {
    case ArrowType::Int64:
    case ArrowType::Float64:
    case ArrowType::Date32:
    case ArrowType::TimestampNanos:
    case ArrowType::Time64Nanos:
    case ArrowType::IntervalMonthDayNano:
      column_.values.resize(rows * arrow_value_width(column_.type));
      break;
    case ArrowType::Boolean:
      column_.values.resize((rows + 7) / 8);
      break;
    case ArrowType::Utf8:
      break;
  }
  return std::move(column_);
}

ArrowColumn build_arrow_column(std::string name,
                               std::vector<std::optional<core::PropertyValue>> values) {
  return build_arrow_column_from(std::move(name), values.size(),
                                 [&](std::size_t i) -> const core::PropertyValue* {
                                   return values[i] ? &*values[i] : nullptr;
                                 });
}

std::vector<std::pair<std::uint32_t, core::PropertyValue>> assign_property_columns(
    const std::vector<std::pair<std::string_view, core::PropertyValue>>& properties,
    std::vector<std::string>& keys) {
  std::vector<std::pair<std::uint32_t, core::PropertyValue>> out;
  out.reserve(properties.size());
  for (const auto& [key, value] : properties) {
    std::size_t at = 0;
    while (at < keys.size() && keys[at] != key) ++at;
    if (at == keys.size()) keys.emplace_back(key);
    out.emplace_back(static_cast<std::uint32_t>(at), value);
  }
  return out;
}

}  // namespace lumivale::apoc::arrow
