#include "cypher/apoc_procedures/arrow/columns.h"

#include <cstring>
#include <limits>

#include "cypher/apoc_procedures/export/export_entities.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::apoc_procedures::arrow {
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
      if (value.kind() == core::PropertyKind::String &&
          !value.as_string().starts_with("__cypher_")) {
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
      column_.values.resize(expected * 8, 0);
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
      column_.values.resize(rows * 8);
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

}  // namespace lumivale::cypher::apoc_procedures::arrow
