// JSON parameters and scalar output.
#include "tools/lumi_tool/json_values.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cypher/ast/expression_text.h"
#include "cypher/temporal/temporal_text.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

CypherValue json_to_value(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return CypherValue::null();
    case nlohmann::json::value_t::boolean:
      return CypherValue::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return CypherValue::integer(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        return CypherValue::integer(static_cast<std::int64_t>(u));
      }
      return CypherValue::floating(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return CypherValue::floating(j.get<double>());
    case nlohmann::json::value_t::string:
      return CypherValue::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      CypherValue::List items;
      for (const auto& item : j) items.push_back(json_to_value(item));
      return CypherValue::list(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      CypherValue::Map entries;
      for (const auto& [key, item] : j.items()) entries.insert_or_assign(key, json_to_value(item));
      return CypherValue::map(std::move(entries));
    }
    default:
      throw Failure{"--params: unsupported JSON value", 2};
  }
}

}  // namespace

cypher::eval::ParameterMap parse_params_json(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Failure{std::string("--params: ") + e.what(), 2};
  }
  if (!j.is_object()) throw Failure{"--params must be a JSON object", 2};
  cypher::eval::ParameterMap params;
  for (const auto& [key, item] : j.items()) params.emplace(key, json_to_value(item));
  return params;
}

void write_json_scalar(std::ostream& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Integer:
      // The engine's texts of these (null, true/false, digits) are already valid JSON.
      out << cypher::debug_value_text(v);
      return;
    case ValueKind::Float: {
      const double d = v.as_float();
      if (std::isfinite(d) && std::fabs(d) >= 1e21) {
        // Hundreds of digits say less than the shortest exponent form, which reads back the same.
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, d,
                                       std::chars_format::scientific).ptr;
        std::string text(buffer, end);
        if (const std::size_t plus = text.find("e+"); plus != std::string::npos) {
          text.erase(plus + 1, 1);
        }
        out << text;
      } else if (std::isfinite(d)) {
        std::string text = cypher::ast::float_to_string(d);
        if (text.find('.') == std::string::npos) text += ".0";
        out << text;
      } else {
        out << "{\"$float\":\""
            << (std::isnan(d) ? "NaN"
                : d > 0       ? "Infinity"
                              : "-Infinity")
            << "\"}";
      }
      return;
    }
    case ValueKind::String:
      write_json_string(out, v.as_string());
      return;
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      write_json_string(out, cypher::temporal::temporal_to_text(v));
      return;
    case ValueKind::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      out << "{\"$bytes\":\"";
      for (const std::uint8_t b : v.as_bytes()) out << kHex[b >> 4] << kHex[b & 0xF];
      out << "\"}";
      return;
    }
    default:
      write_json_string(out, cypher::debug_value_text(v));
      return;
  }
}

}  // namespace lumivale::tools
