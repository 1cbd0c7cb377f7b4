// Arrow columns from property values: a builder that appends cells in the columnar layout, the
// column kind a sequence of values settles on, and the property columns of the graph exports.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/property_value.h"
#include "apoc/arrow/ipc_writer.h"

namespace lumivale::apoc::arrow {

// Appends cells of one type; every append keeps the column's validity bitmap and counts.
class ArrowColumnBuilder {
 public:
  // Room for `expected` rows is reserved (and charged) at once.
  ArrowColumnBuilder(std::string name, ArrowType type, std::size_t expected);

  void append_null();
  void append_int(std::int64_t value) {
    put_word(&value);
    mark(true);
  }
  void append_float(double value) {
    put_word(&value);
    mark(true);
  }
  // One value of a fixed-width temporal type, its arrow_value_width bytes.
  void append_fixed(const void* value) {
    put_fixed(value, arrow_value_width(column_.type));
    mark(true);
  }
  void append_bool(bool value) {
    const auto row = static_cast<std::size_t>(column_.length);
    if ((row >> 3) >= column_.values.size()) column_.values.resize((row >> 3) * 2 + 8, 0);
    column_.values[row >> 3] |=
        static_cast<std::uint8_t>(static_cast<unsigned>(value) << (row & 7));
    mark(true);
  }
  // Throws the Runtime error "arrow: Utf8 column '<name>' exceeds 2147483647 bytes" when the
  // column's text outgrows 32-bit offsets.
  void append_text(std::string_view text);

  // The column; its bitmap is dropped when no row is null.
  ArrowColumn finish();

 private:
  // The bitmap and the fixed-width values are kept at full size ahead of the rows (zeroed), so
  // an append only stores; finish() cuts them to the rows appended.
  void mark(bool present) {
    const auto row = static_cast<std::size_t>(column_.length);
    if ((row >> 3) >= column_.validity.size()) column_.validity.resize((row >> 3) * 2 + 8, 0);
    column_.validity[row >> 3] |=
        static_cast<std::uint8_t>(static_cast<unsigned>(present) << (row & 7));
    column_.null_count += present ? 0 : 1;
    ++column_.length;
  }
  // Eight little-endian bytes of an Int64 or Float64 cell.
  void put_word(const void* word) {
    const std::size_t at = static_cast<std::size_t>(column_.length) * 8;
    if (at + 8 > column_.values.size()) column_.values.resize(at * 2 + 64, 0);
    std::memcpy(column_.values.data() + at, word, 8);
  }
  void put_fixed(const void* value, std::size_t width) {
    const std::size_t at = static_cast<std::size_t>(column_.length) * width;
    if (at + width > column_.values.size()) column_.values.resize(at * 2 + 8 * width, 0);
    if (value != nullptr) std::memcpy(column_.values.data() + at, value, width);
  }

 public:
  // TimestampNanos: the zone written into the field's type.
  void set_timezone(std::string zone) { column_.timezone = std::move(zone); }

 private:
  ArrowColumn column_;
  std::int64_t text_bytes_ = 0;
};

// The column type a sequence of values settles on (see build_arrow_column): `value_at(i)` gives
// the value of row i or nullptr for an absent one.
enum class ColumnKind : std::uint8_t {
  NoneYet,
  Integer,
  Float,
  Boolean,
  Other,
  Text,
  // Every present value a temporal value of one kind (stored behind its kind's prefix).
  Date,
  LocalDateTime,
  DateTime,
  LocalTime,
  Duration,
};
ColumnKind step_column_kind(ColumnKind state, core::PropertyKind kind);
// The same over a value, telling the temporal kinds apart: a column of one temporal kind stays
// that kind, a temporal value among other values makes text.
ColumnKind step_column_kind(ColumnKind state, const core::PropertyValue& value);
ArrowType arrow_type_of(ColumnKind kind);

// The column of one temporal kind in its Arrow type: dates as Date32, local date-times as
// TimestampNanos without a zone, date-times as TimestampNanos with their one fixed offset as
// the zone, local times as Time64Nanos, durations as IntervalMonthDayNano. None when a value does
// not fit the type exactly (a date-time with a zone name or an offset other than the column's
// first, a date beyond the 32-bit day range, an instant beyond the 64-bit nanosecond range, a
// duration whose months or days exceed 32 bits): the caller then writes text. `values` holds
// one entry per row, nullptr for an absent value.
std::optional<ArrowColumn> build_temporal_column(
    std::string name, ColumnKind kind, const std::vector<const core::PropertyValue*>& values);

// Appends a present value as a cell of the builder's type (chosen by the kind lattice).
void append_property_cell(ArrowColumnBuilder& builder, ArrowType type,
                          const core::PropertyValue& value, std::string& scratch);

template <class ValueAt>
ArrowColumn build_arrow_column_from(std::string name, std::size_t rows, ValueAt value_at) {
  ColumnKind state = ColumnKind::NoneYet;
  for (std::size_t i = 0; i < rows && state != ColumnKind::Text; ++i) {
    if (const core::PropertyValue* value = value_at(i)) state = step_column_kind(state, *value);
  }
  if (state >= ColumnKind::Date) {
    std::vector<const core::PropertyValue*> values(rows);
    for (std::size_t i = 0; i < rows; ++i) values[i] = value_at(i);
    if (std::optional<ArrowColumn> temporal = build_temporal_column(name, state, values)) {
      return std::move(*temporal);
    }
    state = ColumnKind::Text;
  }
  const ArrowType type = arrow_type_of(state);
  ArrowColumnBuilder builder(std::move(name), type, rows);
  // One loop per type, so the common numeric columns append without a dispatch per cell.
  switch (type) {
    case ArrowType::Int64:
      for (std::size_t i = 0; i < rows; ++i) {
        if (const core::PropertyValue* value = value_at(i)) {
          builder.append_int(*std::get_if<std::int64_t>(&value->data()));
        } else {
          builder.append_null();
        }
      }
      break;
    case ArrowType::Float64:
      for (std::size_t i = 0; i < rows; ++i) {
        if (const core::PropertyValue* value = value_at(i)) {
          const auto* integer = std::get_if<std::int64_t>(&value->data());
          builder.append_float(integer ? static_cast<double>(*integer)
                                       : *std::get_if<double>(&value->data()));
        } else {
          builder.append_null();
        }
      }
      break;
    default: {
      std::string scratch;
      for (std::size_t i = 0; i < rows; ++i) {
        if (const core::PropertyValue* value = value_at(i)) {
          append_property_cell(builder, type, *value, scratch);
        } else {
          builder.append_null();
        }
      }
    }
  }
  return builder.finish();
}

// The column of one result column or property key: Int64 when every present value is an
// integer, Float64 for integers and floats together (integers widened), Boolean for booleans
// only, the temporal type of build_temporal_column for temporal values of one kind that fit it,
// else Utf8 holding each value's stored-value text (a String as it is, a temporal value its
// ISO text). A column without any present value is Utf8. Absent values are null
// cells. The kind is settled in one pass that stops at the first value forcing text.
ArrowColumn build_arrow_column(std::string name,
                               std::vector<std::optional<core::PropertyValue>> values);

// Each property's column index in `keys`, found by exact text with a linear search; a key not in
// `keys` yet is appended. The values are copied.
std::vector<std::pair<std::uint32_t, core::PropertyValue>> assign_property_columns(
    const std::vector<std::pair<std::string_view, core::PropertyValue>>& properties,
    std::vector<std::string>& keys);

}  // namespace lumivale::apoc::arrow
