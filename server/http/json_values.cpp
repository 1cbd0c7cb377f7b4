#include "server/http/json_values.h"

#include <charconv>
#include <cmath>

#include "core/graph/stored_text.h"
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

using cypher::functions::write_json_float;
using cypher::functions::write_json_string;

template <class I>
void write_integer(std::string& out, I v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

void write_float(std::string& out, double v) {
  if (std::isfinite(v)) {
    write_json_float(out, v);
  } else {
    out += "null";
  }
}

void write_hex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('"');
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  out.push_back('"');
}

void write_value_list(std::string& out, const std::vector<CypherValue>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    write_value_json(out, items[i]);
  }
  out.push_back(']');
}

void write_property_map(std::string& out, const core::PropertyMap& properties) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : properties) {
    if (!first) out.push_back(',');
    first = false;
    write_json_string(out, key);
    out.push_back(':');
    write_property_json(out, value);
  }
  out.push_back('}');
}

}  // namespace

void write_value_json(std::string& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case ValueKind::Integer:
      write_integer(out, v.as_int());
      return;
    case ValueKind::Float:
      write_float(out, v.as_float());
      return;
    case ValueKind::String:
      write_json_string(out, v.as_string());
      return;
    case ValueKind::List:
      write_value_list(out, v.as_list());
      return;
    case ValueKind::Map: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, key);
        out.push_back(':');
        write_value_json(out, item);
      }
      out.push_back('}');
      return;
    }
    case ValueKind::Node: {
      const cypher::NodeValue& n = v.as_node();
      out += "{\"_type\":\"node\",\"id\":";
      write_integer(out, n.id);
      out += ",\"labels\":[";
      for (std::size_t i = 0; i < n.labels.size(); ++i) {
        if (i) out.push_back(',');
        write_json_string(out, n.labels[i]);
      }
      out += "],\"properties\":";
      write_property_map(out, n.properties);
      out.push_back('}');
      return;
    }
    case ValueKind::Edge: {
      const cypher::EdgeValue& e = v.as_edge();
      out += "{\"_type\":\"edge\",\"id\":";
      write_integer(out, e.id);
      out += ",\"properties\":";
      write_property_map(out, e.properties);
      out += ",\"source\":";
      write_integer(out, e.source);
      out += ",\"target\":";
      write_integer(out, e.target);
      out += ",\"type\":";
      write_json_string(out, e.edge_type);
      out.push_back('}');
      return;
    }
    case ValueKind::NodeRef:
      out += "{\"_type\":\"node_ref\",\"id\":";
      write_integer(out, v.as_node_ref().id);
      out.push_back('}');
      return;
    case ValueKind::EdgeRef:
      out += "{\"_type\":\"edge_ref\",\"id\":";
      write_integer(out, v.as_edge_ref().id);
      out.push_back('}');
      return;
    case ValueKind::Path:
      out += "{\"_type\":\"path\",\"edges\":";
      write_value_list(out, v.as_path().edges);
      out += ",\"nodes\":";
      write_value_list(out, v.as_path().nodes);
      out.push_back('}');
      return;
    case ValueKind::Bytes:
      write_hex(out, v.as_bytes());
      return;
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      write_json_string(out, cypher::values::fmt_value(v));
      return;
  }
  out += "null";
}

void write_property_json(std::string& out, const core::PropertyValue& v) {
  using core::PropertyKind;
  switch (v.kind()) {
    case PropertyKind::Null:
      out += "null";
      return;
    case PropertyKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case PropertyKind::Int:
      write_integer(out, v.as_int());
      return;
    case PropertyKind::Float:
      write_float(out, v.as_float());
      return;
    case PropertyKind::String: {
      const core::StoredText stored = core::read_stored_text(v.as_string());
      if (stored.kind == core::StoredTextKind::Text) {
        write_json_string(out, stored.text);
      } else {
        write_value_json(out, cypher::property_to_value(v));
      }
      return;
    }
    case PropertyKind::Bytes: {
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : v.as_bytes()) {
        if (!first) out.push_back(',');
        first = false;
        write_integer(out, static_cast<unsigned>(b));
      }
      out.push_back(']');
      return;
    }
    case PropertyKind::List: {
      out.push_back('[');
      bool first = true;
      for (const core::PropertyValue& item : v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        write_property_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case PropertyKind::Map:
      write_property_map(out, v.as_map());
      return;
    case PropertyKind::DateTime:
      out += "{\"datetime_ms\":";
      write_integer(out, v.as_date_time());
      out.push_back('}');
      return;
    case PropertyKind::Duration:
      out += "{\"duration_ms\":";
      write_integer(out, v.as_duration());
      out.push_back('}');
      return;
    case PropertyKind::Point2D: {
      const core::Point2D& p = v.as_point2d();
      out += "{\"srid\":";
      write_integer(out, p.srid);
      out += ",\"x\":";
      write_float(out, p.x);
      out += ",\"y\":";
      write_float(out, p.y);
      out.push_back('}');
      return;
    }
    case PropertyKind::Point3D: {
      const core::Point3D& p = v.as_point3d();
      out += "{\"srid\":";
      write_integer(out, p.srid);
      out += ",\"x\":";
      write_float(out, p.x);
      out += ",\"y\":";
      write_float(out, p.y);
      out += ",\"z\":";
      write_float(out, p.z);
      out.push_back('}');
      return;
    }
    case PropertyKind::Vector: {
      out.push_back('[');
      bool first = true;
      for (float f : v.as_vector()) {
        if (!first) out.push_back(',');
        first = false;
        write_float(out, static_cast<double>(f));
      }
      out.push_back(']');
      return;
    }
  }
  out += "null";
}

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
      const core::StoredText stored = core::read_stored_text(v.as_string());
      if (stored.kind == core::StoredTextKind::Text) return json(std::string(stored.text));
      return value_to_json(cypher::property_to_value(v));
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
