#include "cli/display/json_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/graph/property_value.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cli {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

JsonValue text(std::string s) { return JsonValue(JsonValue::Data(std::move(s))); }
JsonValue number(std::int64_t i) { return JsonValue(JsonValue::Data(i)); }

JsonValue properties_json(const core::PropertyMap& properties) {
  JsonValue::Object members;
  members.reserve(properties.size());
  // The map is already in byte order with unique names.
  for (const auto& [name, value] : properties) {
    members.emplace_back(name, text(core::property_value_text(value)));
  }
  return JsonValue(JsonValue::Data(std::move(members)));
}

JsonValue node_json(const cypher::NodeValue& node) {
  JsonValue::Array labels;
  labels.reserve(node.labels.size());
  for (const std::string& label : node.labels) labels.push_back(text(label));
  JsonValue::Object members;
  members.reserve(3);
  members.emplace_back("_id", number(static_cast<std::int64_t>(node.id)));
  members.emplace_back("_labels", JsonValue(JsonValue::Data(std::move(labels))));
  members.emplace_back("_properties", properties_json(node.properties));
  return JsonValue(JsonValue::Data(std::move(members)));
}

JsonValue edge_json(const cypher::EdgeValue& edge) {
  JsonValue::Object members;
  members.reserve(5);
  members.emplace_back("_end", number(static_cast<std::int64_t>(edge.target)));
  members.emplace_back("_id", number(static_cast<std::int64_t>(edge.id)));
  members.emplace_back("_properties", properties_json(edge.properties));
  members.emplace_back("_start", number(static_cast<std::int64_t>(edge.source)));
  members.emplace_back("_type", text(edge.edge_type));
  return JsonValue(JsonValue::Data(std::move(members)));
}

// Path elements may be references; only materialised ones have the object form.
JsonValue path_element_json(const CypherValue& v) {
  if (v.kind() == ValueKind::Node) return node_json(v.as_node());
  if (v.kind() == ValueKind::Edge) return edge_json(v.as_edge());
  return result_value_to_json(v);
}

}  // namespace

void JsonValue::set(std::string name, JsonValue value) {
  Object& members = std::get<Object>(data_);
  if (members.empty() || members.back().first < name) {
    members.emplace_back(std::move(name), std::move(value));
    return;
  }
  auto it =
      std::lower_bound(members.begin(), members.end(), name,
                       [](const auto& member, const std::string& n) { return member.first < n; });
  if (it != members.end() && it->first == name) {
    it->second = std::move(value);
  } else {
    members.emplace(it, std::move(name), std::move(value));
  }
}

JsonValue result_value_to_json(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return JsonValue();
    case ValueKind::Bool:
      return JsonValue(JsonValue::Data(value.as_bool()));
    case ValueKind::Integer:
      return number(value.as_int());
    case ValueKind::Float: {
      const double d = value.as_float();
      return std::isfinite(d) ? JsonValue(JsonValue::Data(d)) : JsonValue();
    }
    case ValueKind::String:
      return text(value.as_string());
    case ValueKind::List: {
      JsonValue::Array items;
      items.reserve(value.as_list().size());
      for (const CypherValue& item : value.as_list()) items.push_back(result_value_to_json(item));
      return JsonValue(JsonValue::Data(std::move(items)));
    }
    case ValueKind::Map: {
      JsonValue::Object members;
      members.reserve(value.as_map().size());
      for (const auto& [key, item] : value.as_map()) {
        members.emplace_back(key, result_value_to_json(item));
      }
      return JsonValue(JsonValue::Data(std::move(members)));
    }
    case ValueKind::Node:
      return node_json(value.as_node());
    case ValueKind::Edge:
      return edge_json(value.as_edge());
    case ValueKind::Path: {
      const cypher::PathValue& path = value.as_path();
      JsonValue::Array nodes;
      JsonValue::Array edges;
      for (const CypherValue& n : path.nodes) nodes.push_back(path_element_json(n));
      for (const CypherValue& e : path.edges) edges.push_back(path_element_json(e));
      JsonValue::Object members;
      members.emplace_back("_edges", JsonValue(JsonValue::Data(std::move(edges))));
      members.emplace_back("_nodes", JsonValue(JsonValue::Data(std::move(nodes))));
      return JsonValue(JsonValue::Data(std::move(members)));
    }
    default:
      return text(cypher::values::fmt_value(value));
  }
}

void write_json_float(std::string& out, double value) {
  char buf[64];
  const double magnitude = std::fabs(value);
  if (value == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, end);
    if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf)) == nullptr) out += ".0";
    return;
  }
  // Shortest digits in exponent form; the exponent without "+" and without leading zeros.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* e =
      static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
  out.append(buf, static_cast<std::size_t>(e + 1 - buf));
  const char* p = e + 1;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    out += '-';
    ++p;
  }
  while (p + 1 < end && *p == '0') ++p;
  out.append(p, static_cast<std::size_t>(end - p));
}

void write_json(std::string& out, const JsonValue& value) {
  switch (value.data().index()) {
    case 0:
      out += "null";
      return;
    case 1:
      out += std::get<1>(value.data()) ? "true" : "false";
      return;
    case 2: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<2>(value.data()));
      out.append(buf, end);
      return;
    }
    case 3:
      write_json_float(out, std::get<3>(value.data()));
      return;
    case 4:
      write_json_string(out, std::get<4>(value.data()));
      return;
    case 5: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : std::get<5>(value.data())) {
        if (!first) out += ',';
        first = false;
        write_json(out, item);
      }
      out += ']';
      return;
    }
    default: {
      out += '{';
      bool first = true;
      for (const auto& [name, item] : std::get<6>(value.data())) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, name);
        out += ':';
        write_json(out, item);
      }
      out += '}';
    }
  }
}

void write_result_value_json(std::string& out, const CypherValue& value) {
  const auto write_properties = [&out](const core::PropertyMap& properties) {
    out += '{';
    bool first = true;
    for (const auto& [name, v] : properties) {
      if (!first) out += ',';
      first = false;
      write_json_string(out, name);
      out += ':';
      write_json_string(out, core::property_value_text(v));
    }
    out += '}';
  };
  const auto write_id = [&out](const char* member, std::uint64_t id) {
    out += member;
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(id));
    out.append(buf, static_cast<std::size_t>(end - buf));
  };
  switch (value.kind()) {
    case ValueKind::Node: {
      const cypher::NodeValue& node = value.as_node();
      write_id("{\"_id\":", node.id);
      out += ",\"_labels\":[";
      for (std::size_t i = 0; i < node.labels.size(); ++i) {
        if (i > 0) out += ',';
        write_json_string(out, node.labels[i]);
      }
      out += "],\"_properties\":";
      write_properties(node.properties);
      out += '}';
      return;
    }
    case ValueKind::Edge: {
      const cypher::EdgeValue& edge = value.as_edge();
      write_id("{\"_end\":", edge.target);
      write_id(",\"_id\":", edge.id);
      out += ",\"_properties\":";
      write_properties(edge.properties);
      write_id(",\"_start\":", edge.source);
      out += ",\"_type\":";
      write_json_string(out, edge.edge_type);
      out += '}';
      return;
    }
    case ValueKind::Integer: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.as_int());
      out.append(buf, static_cast<std::size_t>(end - buf));
      return;
    }
    case ValueKind::String:
      write_json_string(out, value.as_string());
      return;
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const CypherValue& item : value.as_list()) {
        if (!first) out += ',';
        first = false;
        write_result_value_json(out, item);
      }
      out += ']';
      return;
    }
    case ValueKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_map()) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, key);
        out += ':';
        write_result_value_json(out, item);
      }
      out += '}';
      return;
    }
    default:
      // The rare kinds take the general route.
      write_json(out, result_value_to_json(value));
  }
}

std::vector<std::size_t> json_member_order(const std::vector<std::string>& columns) {
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });
  // Of equal names the later column wins.
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && columns[order[k]] == columns[order[k + 1]]) continue;
    kept.push_back(order[k]);
  }
  return kept;
}

void write_json_row(std::string& out, const std::vector<std::string>& columns,
                    const std::vector<std::size_t>& order, const std::vector<CypherValue>& row) {
  out += '{';
  bool first = true;
  for (std::size_t column : order) {
    // A short row fills only the columns it has values for, the later of equal names among them.
    std::size_t pick = column;
    if (pick >= row.size()) {
      while (pick > 0 && (pick >= row.size() || columns[pick] != columns[column])) --pick;
      if (pick >= row.size() || columns[pick] != columns[column]) continue;
    }
    if (!first) out += ',';
    first = false;
    write_json_string(out, columns[column]);
    out += ':';
    write_result_value_json(out, row[pick]);
  }
  out += "}\n";
}

void write_json_row(std::string& out, const std::vector<std::string>& columns,
                    const std::vector<CypherValue>& row) {
  JsonValue object = JsonValue::object();
  const std::size_t n = std::min(columns.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) object.set(columns[i], result_value_to_json(row[i]));
  write_json(out, object);
  out += '\n';
}

}  // namespace lumivale::cli
