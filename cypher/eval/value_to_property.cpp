#include "cypher/eval/value_to_property.h"

#include <string_view>

#include "core/graph/stored_text.h"
#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher::eval {
namespace {

constexpr std::string_view kPointKeys[] = {"x",    "y",      "z",        "crs",
                                           "srid", "height", "latitude", "longitude"};

bool is_point_key(std::string_view key) {
  for (auto k : kPointKeys) {
    if (k == key) return true;
  }
  return false;
}

std::optional<core::PropertyValue> point_of(const CypherValue::Map& m) {
  auto x = m.find("x");
  auto y = m.find("y");
  auto srid = m.find("srid");
  if (x == m.end() || y == m.end() || srid == m.end()) return std::nullopt;
  if (!x->second.is(ValueKind::Float) || !y->second.is(ValueKind::Float) ||
      !srid->second.is(ValueKind::Integer)) {
    return std::nullopt;
  }
  for (const auto& [key, value] : m) {
    if (!is_point_key(key)) return std::nullopt;
  }
  // Low 32 bits, so a negative srid wraps rather than failing.
  const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(srid->second.as_int()));
  auto z = m.find("z");
  if (z != m.end() && z->second.is(ValueKind::Float)) {
    return core::PropertyValue(
        core::Point3D{x->second.as_float(), y->second.as_float(), z->second.as_float(), id});
  }
  return core::PropertyValue(core::Point2D{x->second.as_float(), y->second.as_float(), id});
}

// Temporal values are stored as their exact text, marked with their kind.
std::optional<core::StoredTextKind> temporal_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date:
      return core::StoredTextKind::Date;
    case ValueKind::LocalTime:
      return core::StoredTextKind::LocalTime;
    case ValueKind::Time:
      return core::StoredTextKind::Time;
    case ValueKind::LocalDateTime:
      return core::StoredTextKind::LocalDateTime;
    case ValueKind::DateTime:
      return core::StoredTextKind::DateTime;
    case ValueKind::Duration:
      return core::StoredTextKind::Duration;
    default:
      return std::nullopt;
  }
}

bool is_graph_value(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Node:
    case ValueKind::Edge:
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
    case ValueKind::Path:
      return true;
    case ValueKind::List:
      for (const auto& e : v.as_list()) {
        if (is_graph_value(e)) return true;
      }
      return false;
    case ValueKind::Map:
      for (const auto& [k, e] : v.as_map()) {
        if (is_graph_value(e)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

std::optional<core::PropertyValue> value_to_property(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return core::PropertyValue();
    case ValueKind::Bool:
      return core::PropertyValue(value.as_bool());
    case ValueKind::Integer:
      return core::PropertyValue(value.as_int());
    case ValueKind::Float:
      return core::PropertyValue(value.as_float());
    case ValueKind::String:
      return core::PropertyValue(core::stored_user_text(value.as_string()));
    case ValueKind::Bytes:
      return core::PropertyValue(value.as_bytes());
    case ValueKind::List: {
      core::PropertyValue::List out;
      out.reserve(value.as_list().size());
      for (const auto& e : value.as_list()) {
        auto converted = value_to_property(e);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return core::PropertyValue(std::move(out));
    }
    case ValueKind::Map: {
      if (auto point = point_of(value.as_map())) return point;
      core::PropertyValue::Map out;
      for (const auto& [key, e] : value.as_map()) {
        auto converted = value_to_property(e);
        if (!converted) return std::nullopt;
        out.emplace(key, std::move(*converted));
      }
      return core::PropertyValue(std::move(out));
    }
    default:
      if (auto kind = temporal_kind(value.kind())) {
        return core::PropertyValue(
            core::stored_temporal_text(*kind, temporal::temporal_to_text(value)));
      }
      return std::nullopt;
  }
}

bool is_storable_property_value(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::List:
      for (const auto& e : value.as_list()) {
        if (!is_storable_property_value(e)) return false;
      }
      return true;
    case ValueKind::Map:
      return point_of(value.as_map()).has_value();
    default:
      return value_to_property(value).has_value();
  }
}

core::PropertyValue checked_property_value(const CypherValue& value) {
  if (is_graph_value(value)) {
    throw CypherError::type("graph types not supported as property values");
  }
  if (!is_storable_property_value(value)) throw CypherError::type("InvalidPropertyType");
  return *value_to_property(value);
}

core::PropertyMap value_to_property_map(const CypherValue& value, PropertyMapMode mode) {
  switch (value.kind()) {
    case ValueKind::Map: {
      core::PropertyMap out;
      for (const auto& [key, e] : value.as_map()) {
        if (e.is_null()) continue;
        if (mode == PropertyMapMode::Writer) {
          out.emplace(key, checked_property_value(e));
          continue;
        }
        std::optional<core::PropertyValue> stored = value_to_property(e);
        if (!stored) throw CypherError::type("graph types not supported as property values");
        out.emplace(key, std::move(*stored));
      }
      return out;
    }
    case ValueKind::Node:
      return value.as_node().properties;
    case ValueKind::Edge:
      return value.as_edge().properties;
    default:
      throw CypherError::type("expected map for properties, got " + std::string(value.type_name()));
  }
}

}  // namespace lumivale::cypher::eval
