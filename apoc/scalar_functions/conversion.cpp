// Conversions between kinds, JSON reading and sorted JSON writing, and JSON paths. Unusable input
// gives Null; only the JSON readers fail, on a non-text argument, text that is not JSON, or JSON
// of the other kind.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/collections.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/export_json.h"
#include "cypher/functions/json.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc::functions {

using cypher::ascii_lower;
using cypher::CypherError;
using cypher::CypherValue;
using cypher::equals_ascii_ci;
using cypher::trim_white_space;
using cypher::unicode_lower;
using cypher::ValueKind;
using cypher::functions::json_path_get;
using cypher::functions::JsonParse;
using cypher::functions::parse_json;
using cypher::functions::value_from_json;
using cypher::functions::value_to_export_json;
using cypher::functions::write_json;
using cypher::functions::write_json_string;

namespace {

using List = CypherValue::List;

bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<std::int64_t> read_decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Optional sign, then digits with an optional point (at least one digit) and an optional
// exponent, or one of the words inf, infinity and nan in any letter case.
std::optional<double> read_decimal_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const bool negative = !text.empty() && text[0] == '-';
  if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ascii_ci(body, "nan")) return std::nan("");
  std::size_t i = 0;
  std::size_t digits = 0;
  const auto is_digit = [&](std::size_t at) { return at < body.size() && body[at] >= '0' && body[at] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!is_digit(i)) return std::nullopt;
    while (is_digit(i)) ++i;
  }
  if (i != body.size()) return std::nullopt;
  // The grammar is checked; strtod gives the nearest double, infinities and zeros included.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

CypherValue to_boolean(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return v;
    case ValueKind::Integer:
      return CypherValue::boolean(v.as_int() != 0);
    case ValueKind::Float:
      return CypherValue::boolean(v.as_float() != 0.0);
    case ValueKind::String:
      return CypherValue::boolean(equals_ascii_ci(v.as_string(), "true"));
    default:
      return CypherValue::null();
  }
}

CypherValue to_integer(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return CypherValue::integer(v.as_bool() ? 1 : 0);
    case ValueKind::Integer:
      return v;
    case ValueKind::Float:
      return CypherValue::integer(truncate_saturating(v.as_float()));
    case ValueKind::String: {
      const std::string_view text = trim_white_space(v.as_string());
      if (auto i = read_decimal_integer(text)) return CypherValue::integer(*i);
      if (auto d = read_decimal_float(text)) return CypherValue::integer(truncate_saturating(*d));
      return CypherValue::null();
    }
    default:
      return CypherValue::null();
  }
}

CypherValue to_float(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Integer:
      return CypherValue::floating(static_cast<double>(v.as_int()));
    case ValueKind::Float:
      return v;
    case ValueKind::String: {
      if (auto d = read_decimal_float(trim_white_space(v.as_string()))) {
        return CypherValue::floating(*d);
      }
      return CypherValue::null();
    }
    default:
      return CypherValue::null();
  }
}

List to_list(const CypherValue& v) {
  if (v.is_null()) return {};
  if (v.is(ValueKind::List)) return v.as_list();
  if (v.is(ValueKind::Map)) {
    List out;
    for (const auto& [k, item] : v.as_map()) out.push_back(item);
    return out;
  }
  return {v};
}

CypherValue parsed_json(const CypherValue& text) {
  JsonParse parsed = parse_json(text.as_string());
  if (!parsed.value) throw CypherError::semantic("invalid JSON: " + parsed.error.text());
  return value_from_json(std::move(*parsed.value));
}

CypherValue from_json(std::span<const CypherValue> args, ValueKind want) {
  const CypherValue& text = arg_or_null(args, 0);
  if (text.is_null()) return CypherValue::null();
  if (!text.is(ValueKind::String)) {
    throw CypherError::type("expected a STRING of JSON, got " + std::string(text.type_name()));
  }
  CypherValue value = parsed_json(text);
  if (!value.is(want)) {
    throw CypherError::type(want == ValueKind::Map ? "JSON is not a map" : "JSON is not a list");
  }
  return value;
}

CypherValue sorted_json_map(std::span<const CypherValue> args) {
  const CypherValue& map = arg_or_null(args, 0);
  if (!map.is(ValueKind::Map)) return CypherValue::null();
  std::vector<const std::pair<const std::string, CypherValue>*> entries;
  for (const auto& entry : map.as_map()) entries.push_back(&entry);
  if (bool_arg(args, 1, true)) {
    // By the lower-cased keys; the map's byte order stays among equal ones.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& key = entries[i]->first;
      const bool ascii = std::all_of(key.begin(), key.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      keyed.emplace_back(ascii ? ascii_lower(key) : unicode_lower(key), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const std::pair<const std::string, CypherValue>*> ordered;
    for (const auto& [lower, i] : keyed) ordered.push_back(entries[i]);
    entries = std::move(ordered);
  }
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, entries[i]->first);
    out += ':';
    write_json(out, value_to_export_json(entries[i]->second));
  }
  out += '}';
  return CypherValue::string(std::move(out));
}

CypherValue json_path(std::span<const CypherValue> args) {
  const CypherValue& text = arg_or_null(args, 0);
  if (!text.is(ValueKind::String)) return CypherValue::null();
  const CypherValue* path = arg(args, 1);
  const std::string_view p =
      path != nullptr && path->is(ValueKind::String) ? std::string_view(path->as_string()) : "$";
  return json_path_get(parsed_json(text), p);
}

}  // namespace

CypherValue conversion(ConvertOp op, std::span<const CypherValue> args) {
  const CypherValue& v = arg_or_null(args, 0);
  switch (op) {
    case ConvertOp::ToBoolean:
      return to_boolean(v);
    case ConvertOp::ToInteger:
      return to_integer(v);
    case ConvertOp::ToFloat:
      return to_float(v);
    case ConvertOp::ToString:
      return v.is_null() ? CypherValue::null() : CypherValue::string(cypher::values::fmt_value(v));
    case ConvertOp::ToList:
      return CypherValue::list(to_list(v));
    case ConvertOp::ToSet:
      return CypherValue::list(distinct_values(to_list(v)));
    case ConvertOp::ToMap:
      return v.is(ValueKind::Map) ? v : CypherValue::null();
    case ConvertOp::FromJsonMap:
      return from_json(args, ValueKind::Map);
    case ConvertOp::FromJsonList:
      return from_json(args, ValueKind::List);
    case ConvertOp::ToSortedJsonMap:
      return sorted_json_map(args);
    case ConvertOp::JsonPath:
      return json_path(args);
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
