// Conversion, predicate and entity bodies.
#include "cypher/functions/conversion.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/values_equal.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/unicode_text.h"
#include "platform/random.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

[[noreturn]] void cannot_convert(const CypherValue& v, std::string_view target) {
  type_error("cannot convert " + std::string(v.type_name()) + " to " + std::string(target));
}

bool is_temporal(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      return true;
    default:
      return false;
  }
}

std::string random_uuid() {
  std::array<std::byte, 16> raw;
  platform::os_random_bytes(raw);
  std::array<std::uint8_t, 16> b;
  std::memcpy(b.data(), raw.data(), b.size());
  b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

CypherValue entity_check(const CypherValue& v, bool node, bool edge, std::string_view message) {
  if ((node && v.is(ValueKind::Node)) || (edge && v.is(ValueKind::Edge))) return {};
  type_error(std::string(message) + std::string(v.type_name()));
}

CypherValue properties_map(const core::PropertyMap& props) {
  CypherValue::Map out;
  for (const auto& [k, v] : props) out.emplace(k, property_to_value(v));
  return CypherValue::map(std::move(out));
}

CypherValue bare_node(std::uint64_t id) {
  if (id >= eval::kUncheckedEntityIds) {
    if (std::optional<CypherValue> node = eval::find_virtual_node(id)) return std::move(*node);
  }
  NodeValue n;
  n.id = id;
  return CypherValue::node(std::move(n));
}

}  // namespace

DecimalDigits shortest_digits(double d) {
  std::array<char, 64> buf;
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  DecimalDigits out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  out.exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

void append_positional(std::string& out, std::string_view digits, int point) {
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

std::string float_shortest_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  const DecimalDigits decimal = shortest_digits(d);
  std::string out = decimal.negative ? "-" : "";
  // The value is 0.d1d2d3... × 10^(exponent + 1).
  append_positional(out, decimal.digits, decimal.exponent + 1);
  return out;
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    if (magnitude > 9223372036854775808ULL) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > 9223372036854775807ULL) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_ci(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Check the shape ourselves: from_chars would accept forms the text rule does not.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ptr != body.data() + body.size()) {
    if (res.ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: overflow gives infinity, underflow zero.
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec == std::errc::result_out_of_range) {
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

std::int64_t saturating_integer(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> text_to_integer(std::string_view text) {
  if (auto i = parse_integer_text(text)) return i;
  if (auto f = parse_float_text(text)) return saturating_integer(*f);
  return std::nullopt;
}

std::optional<bool> text_to_boolean(std::string_view text) {
  const std::string lower = unicode_lower(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

CypherValue conversion_function(std::string_view name, ConversionOp op,
                                std::span<const CypherValue> args) {
  switch (op) {
    case ConversionOp::ToInteger: {
      const CypherValue& v = args[0];
      switch (v.kind()) {
        case ValueKind::Null:
          return v;
        case ValueKind::Bool:
          return CypherValue::integer(v.as_bool() ? 1 : 0);
        case ValueKind::Integer:
          return v;
        case ValueKind::Float:
          return CypherValue::integer(saturating_integer(v.as_float()));
        case ValueKind::String: {
          auto i = text_to_integer(v.as_string());
          return i ? CypherValue::integer(*i) : CypherValue::null();
        }
        default:
          cannot_convert(v, "INTEGER");
      }
    }
    case ConversionOp::ToFloat: {
      const CypherValue& v = args[0];
      switch (v.kind()) {
        case ValueKind::Null:
          return v;
        case ValueKind::Integer:
          return CypherValue::floating(static_cast<double>(v.as_int()));
        case ValueKind::Float:
          return v;
        case ValueKind::String: {
          auto f = parse_float_text(v.as_string());
          return f ? CypherValue::floating(*f) : CypherValue::null();
        }
        default:
          cannot_convert(v, "FLOAT");
      }
    }
    case ConversionOp::ToBoolean: {
      const CypherValue& v = args[0];
      switch (v.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool:
          return v;
        case ValueKind::Integer:
          return CypherValue::boolean(v.as_int() != 0);
        case ValueKind::String: {
          auto b = text_to_boolean(v.as_string());
          return b ? CypherValue::boolean(*b) : CypherValue::null();
        }
        default:
          cannot_convert(v, "BOOLEAN");
      }
    }
    case ConversionOp::ToString: {
      const CypherValue& v = args[0];
      switch (v.kind()) {
        case ValueKind::Null:
        case ValueKind::String:
          return v;
        case ValueKind::Bool:
          return CypherValue::string(v.as_bool() ? "true" : "false");
        case ValueKind::Integer:
          return CypherValue::string(std::to_string(v.as_int()));
        case ValueKind::Float:
          return CypherValue::string(float_shortest_text(v.as_float()));
        default:
          if (is_temporal(v)) return CypherValue::string(temporal::temporal_to_text(v));
          cannot_convert(v, "STRING");
      }
    }
    case ConversionOp::ToIntegerList:
    case ConversionOp::ToFloatList:
    case ConversionOp::ToBooleanList:
    case ConversionOp::ToStringList: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List)) {
        type_error(std::string(name) + "() requires a LIST, got " + std::string(v.type_name()));
      }
      CypherValue::List out;
      out.reserve(v.as_list().size());
      for (const CypherValue& e : v.as_list()) {
        CypherValue r;
        switch (op) {
          case ConversionOp::ToIntegerList:
            if (e.is(ValueKind::Bool)) r = CypherValue::integer(e.as_bool() ? 1 : 0);
            if (e.is(ValueKind::Integer)) r = e;
            if (e.is(ValueKind::Float)) r = CypherValue::integer(saturating_integer(e.as_float()));
            if (e.is(ValueKind::String)) {
              if (auto i = text_to_integer(e.as_string())) r = CypherValue::integer(*i);
            }
            break;
          case ConversionOp::ToFloatList:
            if (e.is(ValueKind::Integer))
              r = CypherValue::floating(static_cast<double>(e.as_int()));
            if (e.is(ValueKind::Float)) r = e;
            if (e.is(ValueKind::String)) {
              if (auto f = parse_float_text(e.as_string())) r = CypherValue::floating(*f);
            }
            break;
          case ConversionOp::ToBooleanList:
            if (e.is(ValueKind::Bool)) r = e;
            if (e.is(ValueKind::Integer)) r = CypherValue::boolean(e.as_int() != 0);
            if (e.is(ValueKind::String)) {
              if (auto b = text_to_boolean(e.as_string())) r = CypherValue::boolean(*b);
            }
            break;
          default:
            if (e.is(ValueKind::Bool)) r = CypherValue::string(e.as_bool() ? "true" : "false");
            if (e.is(ValueKind::Integer)) r = CypherValue::string(std::to_string(e.as_int()));
            if (e.is(ValueKind::Float)) r = CypherValue::string(float_shortest_text(e.as_float()));
            if (e.is(ValueKind::String)) r = e;
            if (is_temporal(e)) r = CypherValue::string(temporal::temporal_to_text(e));
            break;
        }
        out.push_back(std::move(r));
      }
      return CypherValue::list(std::move(out));
    }
    case ConversionOp::TypeName:
      return CypherValue::string(std::string(args[0].type_name()));
    case ConversionOp::Exists:
      return CypherValue::boolean(!args[0].is_null());
    case ConversionOp::Coalesce:
      for (const CypherValue& v : args) {
        if (!v.is_null()) return v.clone();
      }
      return CypherValue::null();
    case ConversionOp::NullIf:
      if (args[0].is_null()) return CypherValue::null();
      if (args[1].is_null()) return args[0];
      if (eval::values_equal_fast(args[0], args[1])) return CypherValue::null();
      return args[0];
    case ConversionOp::PropertyExists: {
      const CypherValue& key = args[1];
      if (key.is_null()) return key;
      if (!key.is(ValueKind::String)) {
        type_error("property_exists() requires a string property name, got " +
                   std::string(key.type_name()));
      }
      const CypherValue& x = args[0];
      if (x.is_null()) return x;
      const std::string& k = key.as_string();
      if (x.is(ValueKind::Map)) {
        auto it = x.as_map().find(k);
        return CypherValue::boolean(it != x.as_map().end() && !it->second.is_null());
      }
      const core::PropertyMap* props = nullptr;
      if (x.is(ValueKind::Node)) props = &x.as_node().properties;
      if (x.is(ValueKind::Edge)) props = &x.as_edge().properties;
      if (props == nullptr) {
        type_error("property_exists() requires a node, edge, or map, got " +
                   std::string(x.type_name()));
      }
      auto it = props->find(k);
      return CypherValue::boolean(it != props->end() && !it->second.is_null());
    }
    case ConversionOp::Id:
    case ConversionOp::ElementId: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      entity_check(v, true, true,
                   op == ConversionOp::Id ? "id() requires a node or relationship, got "
                                          : "elementId() requires a node or relationship, got ");
      const std::uint64_t id = v.is(ValueKind::Node) ? v.as_node().id : v.as_edge().id;
      if (op == ConversionOp::Id) return CypherValue::integer(static_cast<std::int64_t>(id));
      return CypherValue::string(std::to_string(id));
    }
    case ConversionOp::Type: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      entity_check(v, false, true, "type() requires a relationship, got ");
      return CypherValue::string(v.as_edge().edge_type);
    }
    case ConversionOp::Labels: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      entity_check(v, true, false, "labels() requires a node, got ");
      CypherValue::List out;
      for (const std::string& l : v.as_node().labels) out.push_back(CypherValue::string(l));
      return CypherValue::list(std::move(out));
    }
    case ConversionOp::Properties: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      if (v.is(ValueKind::Map)) return v.clone();
      entity_check(v, true, true, "properties() requires a node, relationship, or map, got ");
      return properties_map(v.is(ValueKind::Node) ? v.as_node().properties
                                                  : v.as_edge().properties);
    }
    case ConversionOp::StartNode:
    case ConversionOp::EndNode: {
      const CypherValue& v = args[0];
      if (v.is_null()) return v;
      const bool start = op == ConversionOp::StartNode;
      entity_check(v, false, true,
                   start ? "startNode() requires a relationship, got "
                         : "endNode() requires a relationship, got ");
      return bare_node(start ? v.as_edge().source : v.as_edge().target);
    }
    case ConversionOp::RandomUuid:
      return CypherValue::string(random_uuid());
    case ConversionOp::NoContext:
      return CypherValue::null();
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
