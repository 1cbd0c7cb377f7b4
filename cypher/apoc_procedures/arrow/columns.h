// Arrow columns from property values: a builder that appends cells in the columnar layout, the
// column kind a sequence of values settles on, and the property columns of the graph exports.
#pragma once

#include <cstdint>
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
  void append_int(std::int64_t value);
  void append_float(double value);
  void append_bool(bool value);
  // Throws the Runtime error "arrow: Utf8 column '<name>' exceeds 2147483647 bytes" when the
  // column's text outgrows 32-bit offsets.
  void append_text(std::string_view text);

  // The column; its bitmap is dropped when no row is null.
  ArrowColumn finish();

 private:
  void mark(bool present);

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
    if (const core::PropertyValue* value = value_at(i)) state = step_column_kind(state, value->kind());
  }
  const ArrowType type = arrow_type_of(state);
  ArrowColumnBuilder builder(std::move(name), type, rows);
  std::string scratch;
  for (std::size_t i = 0; i < rows; ++i) {
    if (const core::PropertyValue* value = value_at(i)) {
      append_property_cell(builder, type, *value, scratch);
    } else {
      builder.append_null();
    }
  }
  return builder.finish();
}

// The column of one result column or property key: Int64 when every present value is an
// integer, Float64 for integers and floats together (integers widened), Boolean for booleans
// only, else Utf8 holding each value's stored-value text (a String as it is, a temporal value in
// its prefixed stored form). A column without any present value is Utf8. Absent values are null
// cells. The kind is settled in one pass that stops at the first value forcing text.
ArrowColumn build_arrow_column(std::string name,
                               std::vector<std::optional<core::PropertyValue>> values);

// Each property's column index in `keys`, found by exact text with a linear search; a key not in
// `keys` yet is appended. The values are copied.
std::vector<std::pair<std::uint32_t, core::PropertyValue>> assign_property_columns(
    const std::vector<std::pair<std::string_view, core::PropertyValue>>& properties,
    std::vector<std::string>& keys);

}  // namespace lumivale::cypher::apoc_procedures::arrow
