#include "cypher/values/fmt_value.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "cypher/debug_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher::values {
namespace {

// Room for the longest fixed-notation double: 309 integral digits, or "0." and 1074 fraction
// digits of the smallest subnormal.
constexpr std::size_t kFloatBuffer = 1100;

void append_unsigned(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_signed(std::string& out, std::int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_properties(std::string& out, const core::PropertyMap& properties) {
  if (properties.empty()) return;
  out += " {";
  bool first = true;
  for (const auto& [key, stored] : properties) {  // the map keeps keys in byte order
    if (!first) out += ", ";
    first = false;
    out += key;
    out += ": ";
    fmt_value(out, property_to_value(stored));
  }
  out += '}';
}

void append_node(std::string& out, const NodeValue& node) {
  out += "(id=";
  append_unsigned(out, node.id);
  for (const std::string& label : node.labels) {
    out += ':';
    out += label;
  }
  append_properties(out, node.properties);
  out += ')';
}

void append_edge(std::string& out, const EdgeValue& edge) {
  out += "[id=";
  append_unsigned(out, edge.id);
  out += ':';
  out += edge.edge_type;
  out += ' ';
  append_unsigned(out, edge.source);
  out += "->";
  append_unsigned(out, edge.target);
  append_properties(out, edge.properties);
  out += ']';
}

void append_path(std::string& out, const PathValue& path) {
  out += '<';
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    if (i > 0) {
      out += '-';
      if (i - 1 < path.edges.size()) {
        fmt_value(out, path.edges[i - 1]);
        out += '-';
      }
    }
    fmt_value(out, path.nodes[i]);
  }
  out += '>';
}

void append_hex(std::string& out, const CypherValue::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
}

}  // namespace

void fmt_float(std::string& out, double value) {
  if (append_nonfinite_float(out, value)) return;
  char buf[kFloatBuffer];
  if (value == std::trunc(value)) {
    // Exact digits of the integral double (1e23 prints 99999999999999991611392.0).
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    out.append(buf, end);
    out += ".0";
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, end);
}

void fmt_value(std::string& out, const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case ValueKind::Integer:
      append_signed(out, value.as_int());
      return;
    case ValueKind::Float:
      fmt_float(out, value.as_float());
      return;
    case ValueKind::String:
      out += '"';
      out += value.as_string();
      out += '"';
      return;
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const CypherValue& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        fmt_value(out, item);
      }
      out += ']';
      return;
    }
    case ValueKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        fmt_value(out, item);
      }
      out += '}';
      return;
    }
    case ValueKind::Node:
      append_node(out, value.as_node());
      return;
    case ValueKind::Edge:
      append_edge(out, value.as_edge());
      return;
    case ValueKind::NodeRef:
      out += "(id=";
      append_unsigned(out, value.as_node_ref().id);
      out += ')';
      return;
    case ValueKind::EdgeRef: {
      const EdgeRefValue& r = value.as_edge_ref();
      out += "[id=";
      append_unsigned(out, r.id);
      out += ":etype#";
      append_unsigned(out, r.edge_type_id);
      out += ' ';
      append_unsigned(out, r.source);
      out += "->";
      append_unsigned(out, r.target);
      out += ']';
      return;
    }
    case ValueKind::Path:
      append_path(out, value.as_path());
      return;
    case ValueKind::Bytes:
      append_hex(out, value.as_bytes());
      return;
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      temporal::append_temporal_text(out, value);
      return;
  }
}

std::string fmt_value(const CypherValue& value) {
  std::string out;
  fmt_value(out, value);
  return out;
}

std::string procedure_arg_text(const std::optional<std::vector<ast::Expr>>& arguments,
                               const frame::Row& row, const core::GraphAccess& graph,
                               const frame::FrameLayout& layout) {
  if (!arguments || arguments->empty()) return {};
  CypherValue value = eval::eval_expr(arguments->front(), row, graph, layout);
  if (value.is_null()) return {};
  if (value.is(ValueKind::String)) return std::move(value.as_string());
  return fmt_value(value);
}

}  // namespace lumivale::cypher::values
