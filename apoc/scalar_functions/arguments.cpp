#include "apoc/scalar_functions/arguments.h"

#include <cmath>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

const CypherValue& arg_or_null(std::span<const CypherValue> args, std::size_t i) {
  static const CypherValue kNull;
  return i < args.size() ? args[i] : kNull;
}

void expected_string(const CypherValue& got) {
  throw CypherError::type("expected a STRING argument, got " + std::string(got.type_name()));
}

void expected_list(const CypherValue& got) {
  throw CypherError::type("expected a LIST argument, got " + std::string(got.type_name()));
}

std::optional<std::string_view> string_arg(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is(ValueKind::String)) expected_string(*v);
  return std::string_view(v->as_string());
}

const CypherValue::List* list_arg(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is(ValueKind::List)) expected_list(*v);
  return &v->as_list();
}

const CypherValue::List* list_or_none(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  return v != nullptr && v->is(ValueKind::List) ? &v->as_list() : nullptr;
}

std::int64_t truncate_saturating(double d) noexcept {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> as_integer(const CypherValue& v) noexcept {
  if (v.is(ValueKind::Integer)) return v.as_int();
  if (v.is(ValueKind::Float)) return truncate_saturating(v.as_float());
  return std::nullopt;
}

std::optional<double> as_double(const CypherValue& v) noexcept {
  if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
  if (v.is(ValueKind::Float)) return v.as_float();
  return std::nullopt;
}

std::int64_t int_arg(std::span<const CypherValue> args, std::size_t i, std::int64_t fallback) {
  const CypherValue* v = arg(args, i);
  if (v == nullptr) return fallback;
  return as_integer(*v).value_or(fallback);
}

bool bool_arg(std::span<const CypherValue> args, std::size_t i, bool fallback) {
  const CypherValue* v = arg(args, i);
  return v != nullptr && v->is(ValueKind::Bool) ? v->as_bool() : fallback;
}

}  // namespace lumivale::apoc::functions
