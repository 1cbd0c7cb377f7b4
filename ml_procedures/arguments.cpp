#include "ml_procedures/arguments.h"

#include "ml_procedures/ml_error.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

const CypherValue* find_argument(const ArgumentMap& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &it->second;
}

}  // namespace

ArgumentMap named_arguments(std::span<const CypherValue> values,
                            std::span<const std::string_view> names) {
  ArgumentMap arguments;
  for (std::size_t i = 0; i < names.size(); ++i) {
    arguments.insert_or_assign(std::string(names[i]),
                               i < values.size() ? values[i].clone() : CypherValue::null());
  }
  return arguments;
}

ArgumentMap named_arguments(std::span<const CypherValue> values,
                            std::initializer_list<std::string_view> names) {
  return named_arguments(values, std::span<const std::string_view>(names.begin(), names.size()));
}

std::string required_string_argument(const ArgumentMap& arguments, std::string_view name) {
  const CypherValue* value = find_argument(arguments, name);
  if (value == nullptr || value->is_null()) throw MlError::missing_argument(name);
  if (!value->is(ValueKind::String)) {
    throw MlError::wrong_type(name, "STRING", value_kind_name(*value));
  }
  return value->as_string();
}

CypherValue::Map required_configuration_map(const ArgumentMap& arguments) {
  constexpr std::string_view kName = "configuration";
  const CypherValue* value = find_argument(arguments, kName);
  if (value == nullptr || value->is_null()) throw MlError::missing_argument(kName);
  if (!value->is(ValueKind::Map)) throw MlError::wrong_type(kName, "MAP", value_kind_name(*value));
  return value->as_map();
}

std::optional<CypherValue::Map> optional_map_argument(const ArgumentMap& arguments,
                                                      std::string_view name) {
  const CypherValue* value = find_argument(arguments, name);
  if (value == nullptr || !value->is(ValueKind::Map)) return std::nullopt;
  return value->as_map();
}

}  // namespace lumivale::ml_procedures
