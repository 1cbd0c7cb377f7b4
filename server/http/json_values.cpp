#include "server/http/json_values.h"

#include <cmath>

#include "cypher/values/fmt_value.h"

namespace lumivale::server::http {

namespace {

using cypher::CypherValue;
using cypher::ValueKind;
using cypher::functions::JsonArray;
using cypher::functions::JsonObject;

// Builds the value in place (a variant moved into the aggregate trips a false warning of g++ 12).
template <class T>
JsonValue json(T&& value) {
  JsonValue out;
  out.data.emplace<std::decay_t<T>>(std::forward<T>(value));
  return out;
}

JsonValue integer_json(std::int64_t v) {
  if (v >= 0) return json(static_cast<std::uint64_t>(v));
  return json(v);
}

JsonValue float_json(double v) {
  if (!std::isfinite(v)) return JsonValue{};
  return json(v);
}

JsonValue id_json(std::uint64_t id) { return json(id); }

std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

JsonValue node_json(const cypher::NodeValue& n) {
  JsonArray labels;
  labels.reserve(n.labels.size());
  for (const std::string& l : n.labels) labels.push_back(json(l));
  JsonObject o;
  o.emplace("_type", json(std::string("node")));
  o.emplace("id", id_json(n.id));
  o.emplace("labels", json(std::move(labels)));
  o.emplace("properties", property_map_to_json(n.properties));
  return json(std::move(o));
}

JsonValue edge_json(const cypher::EdgeValue& e) {
  JsonObject o;
  o.emplace("_type", json(std::string("edge")));
  o.emplace("id", id_json(e.id));
  o.emplace("properties", property_map_to_json(e.properties));
  o.emplace("source", id_json(e.source));
  o.emplace("target", id_json(e.target));
  o.emplace("type", json(e.edge_type));
  return json(std::move(o));
}

JsonValue ref_json(std::string_view type, std::uint64_t id) {
  JsonObject o;
  o.emplace("_type", json(std::string(type)));
  o.emplace("id", id_json(id));
  return json(std::move(o));
}

JsonArray list_json(const std::vector<CypherValue>& items) {
  JsonArray out;
  out.reserve(items.size());
  for (const CypherValue& v : items) out.push_back(value_to_json(v));
  return out;
}

bool has_temporal_prefix(const std::string& s) {
  for (std::string_view prefix :
       {core::kCypherDatePrefix, core::kCypherLocalTimePrefix, core::kCypherTimePrefix,
        core::kCypherLocalDateTimePrefix, core::kCypherDateTimePrefix,
        core::kCypherDurationPrefix}) {
    if (s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

JsonValue value_to_json(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return JsonValue{};
    case ValueKind::Bool:
      return json(v.as_bool());
    case ValueKind::Integer:
      return integer_json(v.as_int());
    case ValueKind::Float:
      return float_json(v.as_float());
    case ValueKind::String:
      return json(v.as_string());
    case ValueKind::List:
      return json(list_json(v.as_list()));
    case ValueKind::Map: {
      JsonObject o;
      for (const auto& [key, item] : v.as_map()) o.emplace_hint(o.end(), key, value_to_json(item));
      return json(std::move(o));
    }
    case ValueKind::Node:
      return node_json(v.as_node());
    case ValueKind::Edge:
      return edge_json(v.as_edge());
    case ValueKind::NodeRef:
      return ref_json("node_ref", v.as_node_ref().id);
    case ValueKind::EdgeRef:
      return ref_json("edge_ref", v.as_edge_ref().id);
    case ValueKind::Path: {
      const cypher::PathValue& p = v.as_path();
      JsonObject o;
      o.emplace("_type", json(std::string("path")));
      o.emplace("edges", json(list_json(p.edges)));
      o.emplace("nodes", json(list_json(p.nodes)));
      return json(std::move(o));
    }
    case ValueKind::Bytes:
      return json(hex_text(v.as_bytes()));
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      return json(cypher::values::fmt_value(v));
  }
  return JsonValue{};
}

JsonValue property_map_to_json(const core::PropertyMap& properties) {
  JsonObject o;
  for (const auto& [key, value] : properties) {
    o.emplace_hint(o.end(), key, property_to_json(value));
  }
  return json(std::move(o));
}

JsonValue property_to_json(const core::PropertyValue& v) {
  using core::PropertyKind;
  switch (v.kind()) {
    case PropertyKind::Null:
      return JsonValue{};
    case PropertyKind::Bool:
      return json(v.as_bool());
    case PropertyKind::Int:
      return integer_json(v.as_int());
    case PropertyKind::Float:
      return float_json(v.as_float());
    case PropertyKind::String: {
      const std::string& s = v.as_string();
      if (has_temporal_prefix(s)) {
        const CypherValue decoded = cypher::property_to_value(v);
        if (!decoded.is(ValueKind::String)) return value_to_json(decoded);
      }
      return json(s);
    }
    case PropertyKind::Bytes: {
      JsonArray out;
      out.reserve(v.as_bytes().size());
      for (std::uint8_t b : v.as_bytes()) out.push_back(json(static_cast<std::uint64_t>(b)));
      return json(std::move(out));
    }
    case PropertyKind::List: {
      JsonArray out;
      out.reserve(v.as_list().size());
      for (const core::PropertyValue& item : v.as_list()) out.push_back(property_to_json(item));
      return json(std::move(out));
    }
    case PropertyKind::Map:
      return property_map_to_json(v.as_map());
    case PropertyKind::DateTime: {
      JsonObject o;
      o.emplace("datetime_ms", json(v.as_date_time()));
      return json(std::move(o));
    }
    case PropertyKind::Duration: {
      JsonObject o;
      o.emplace("duration_ms", json(v.as_duration()));
      return json(std::move(o));
    }
    case PropertyKind::Point2D: {
      const core::Point2D& p = v.as_point2d();
      JsonObject o;
      o.emplace("srid", json(static_cast<std::uint64_t>(p.srid)));
      o.emplace("x", float_json(p.x));
      o.emplace("y", float_json(p.y));
      return json(std::move(o));
    }
    case PropertyKind::Point3D: {
      const core::Point3D& p = v.as_point3d();
      JsonObject o;
      o.emplace("srid", json(static_cast<std::uint64_t>(p.srid)));
      o.emplace("x", float_json(p.x));
      o.emplace("y", float_json(p.y));
      o.emplace("z", float_json(p.z));
      return json(std::move(o));
    }
    case PropertyKind::Vector: {
      JsonArray out;
      out.reserve(v.as_vector().size());
      for (float f : v.as_vector()) out.push_back(float_json(static_cast<double>(f)));
      return json(std::move(out));
    }
  }
  return JsonValue{};
}

CypherValue json_to_value(const JsonValue& json) {
  return cypher::functions::value_from_json(json);
}

cypher::eval::ParameterMap json_object_to_params(const JsonValue& json) {
  cypher::eval::ParameterMap params;
  if (const auto* object = std::get_if<JsonObject>(&json.data)) {
    params.reserve(object->size());
    for (const auto& [name, value] : *object) params.insert_or_assign(name, json_to_value(value));
  }
  return params;
}

}  // namespace lumivale::server::http
