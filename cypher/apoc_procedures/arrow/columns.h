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
#include "cypher/apoc_procedures/arrow/ipc_writer.h"

namespace lumivale::cypher::apoc_procedures::arrow {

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

  ArrowColumn column_;
  std::int64_t text_bytes_ = 0;
};

// The column type a sequence of values settles on (see build_arrow_column): `value_at(i)` gives
// the value of row i or nullptr for an absent one.
enum class ColumnKind : std::uint8_t { NoneYet, Integer, Float, Boolean, Other, Text };
ColumnKind step_column_kind(ColumnKind state, core::PropertyKind kind);
ArrowType arrow_type_of(ColumnKind kind);

// Appends a present value as a cell of the builder's type (chosen by the kind lattice).
void append_property_cell(ArrowColumnBuilder& builder, ArrowType type,
                          const core::PropertyValue& value, std::string& scratch);

template <class ValueAt>
ArrowColumn build_arrow_column_from(std::string name, std::size_t rows, ValueAt value_at) {
  ColumnKind state = ColumnKind::NoneYet;
  for (std::size_t i = 0; i < rows && state != ColumnKind::Text; ++i) {
    if (const core::PropertyValue* value = value_at(i))
      state = step_column_kind(state, value->kind());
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
// only, else Utf8 holding each value's stored-value text (a String as it is, a temporal value its
// ISO text). A column without any present value is Utf8. Absent values are null
// cells. The kind is settled in one pass that stops at the first value forcing text.
ArrowColumn build_arrow_column(std::string name,
                               std::vector<std::optional<core::PropertyValue>> values);

// Each property's column index in `keys`, found by exact text with a linear search; a key not in
// `keys` yet is appended. The values are copied.
std::vector<std::pair<std::uint32_t, core::PropertyValue>> assign_property_columns(
    const std::vector<std::pair<std::string_view, core::PropertyValue>>& properties,
    std::vector<std::string>& keys);

}  // namespace lumivale::cypher::apoc_procedures::arrow
