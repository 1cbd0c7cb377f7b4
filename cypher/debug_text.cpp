#include "cypher/debug_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/graph/bracketed_text.h"
#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

namespace {

using core::append_bracketed;

template <typename Map, typename Each>
void append_map(std::string& out, const Map& entries, Each each) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    append_debug_string(out, key);
    out += ": ";
    each(value);
  }
  out += '}';
}

void append_wrapped(std::string& out, std::string_view name, auto&& payload) {
  out += name;
  out += '(';
  payload();
  out += ')';
}

// Record fields are written "name: text", separated by ", ", between " { " and " }".
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  ~RecordWriter() { out_ += " }"; }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  std::string& field(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_id(std::string& out, std::string_view name, std::uint64_t id) {
  out += name;
  out += '(';
  out += std::to_string(id);
  out += ')';
}

// Four-digit year, two-digit month and day; years outside 0 to 9999 carry their sign.
void append_date(std::string& out, temporal::CalendarDate date) {
  const std::int32_t year = date.year();
  char buf[32];
  const char* format = year >= 0 && year <= 9999 ? "%04d-%02u-%02u" : "%+05d-%02u-%02u";
  const int n = std::snprintf(buf, sizeof buf, format, year, date.month(), date.day());
  out.append(buf, static_cast<std::size_t>(n));
}

void append_properties(std::string& out, const core::PropertyMap& properties) {
  append_map(out, properties,
             [&](const core::PropertyValue& v) { out += core::property_value_text(v); });
}

}  // namespace

void append_debug_value(std::string& out, const CypherValue& value) {
  auto number = [&](std::int64_t n) { out += std::to_string(n); };
  switch (value.kind()) {
    case ValueKind::Null:
      out += "Null";
      return;
    case ValueKind::Bool:
      return append_wrapped(out, "Bool", [&] { out += value.as_bool() ? "true" : "false"; });
    case ValueKind::Integer:
      return append_wrapped(out, "Integer", [&] { number(value.as_int()); });
    case ValueKind::Float:
      return append_wrapped(out, "Float", [&] { append_debug_float(out, value.as_float()); });
    case ValueKind::String:
      return append_wrapped(out, "String", [&] { append_debug_string(out, value.as_string()); });
    case ValueKind::List:
      return append_wrapped(out, "List", [&] {
        append_bracketed(out, value.as_list(),
                         [&](const CypherValue& v) { append_debug_value(out, v); });
      });
    case ValueKind::Map:
      return append_wrapped(out, "Map", [&] {
        append_map(out, value.as_map(), [&](const CypherValue& v) { append_debug_value(out, v); });
      });
    case ValueKind::Node: {
      const NodeValue& n = value.as_node();
      RecordWriter r(out, "Node");
      append_id(r.field("id"), "NodeId", n.id);
      append_bracketed(r.field("labels"), n.labels,
                       [&](const std::string& label) { append_debug_string(out, label); });
      append_properties(r.field("properties"), n.properties);
      return;
    }
    case ValueKind::Edge: {
      const EdgeValue& e = value.as_edge();
      RecordWriter r(out, "Edge");
      append_id(r.field("id"), "EdgeId", e.id);
      append_debug_string(r.field("edge_type"), e.edge_type);
      append_id(r.field("source"), "NodeId", e.source);
      append_id(r.field("target"), "NodeId", e.target);
      append_properties(r.field("properties"), e.properties);
      return;
    }
    case ValueKind::NodeRef:
      return append_wrapped(out, "NodeRef",
                            [&] { append_id(out, "NodeId", value.as_node_ref().id); });
    case ValueKind::EdgeRef: {
      const EdgeRefValue& e = value.as_edge_ref();
      RecordWriter r(out, "EdgeRef");
      append_id(r.field("id"), "EdgeId", e.id);
      append_id(r.field("edge_type_id"), "EdgeTypeId", e.edge_type_id);
      append_id(r.field("source"), "NodeId", e.source);
      append_id(r.field("target"), "NodeId", e.target);
      return;
    }
    case ValueKind::Path: {
      const PathValue& p = value.as_path();
      RecordWriter r(out, "Path");
      auto element = [&](const CypherValue& v) { append_debug_value(out, v); };
      append_bracketed(r.field("nodes"), p.nodes, element);
      append_bracketed(r.field("edges"), p.edges, element);
      return;
    }
    case ValueKind::Bytes:
      return append_wrapped(out, "Bytes", [&] {
        append_bracketed(out, value.as_bytes(), [&](std::uint8_t b) { number(b); });
      });
    case ValueKind::Date:
      return append_wrapped(out, "Date", [&] {
        const auto& d = value.as_date();
        RecordWriter r(out, "CypherDate");
        append_date(r.field("date"), d.date);
        r.field("cycles") += std::to_string(d.cycles);
      });
    case ValueKind::LocalTime:
      return append_wrapped(out, "LocalTime", [&] {
        RecordWriter r(out, "CypherLocalTime");
        r.field("nanos") += std::to_string(value.as_local_time().nanos);
      });
    case ValueKind::Time:
      return append_wrapped(out, "Time", [&] {
        const auto& t = value.as_time();
        RecordWriter r(out, "CypherTime");
        r.field("nanos") += std::to_string(t.nanos);
        r.field("offset_secs") += std::to_string(t.offset_secs);
      });
    case ValueKind::LocalDateTime:
      return append_wrapped(out, "LocalDateTime", [&] {
        const auto& t = value.as_local_date_time();
        RecordWriter r(out, "CypherLocalDateTime");
        append_date(r.field("date"), t.date);
        r.field("nanos") += std::to_string(t.nanos);
        r.field("cycles") += std::to_string(t.cycles);
      });
    case ValueKind::DateTime:
      return append_wrapped(out, "DateTime", [&] {
        const auto& t = value.as_date_time();
        RecordWriter r(out, "CypherDateTime");
        append_date(r.field("date"), t.date);
        r.field("nanos") += std::to_string(t.nanos);
        r.field("offset_secs") += std::to_string(t.offset_secs);
        std::string& tz = r.field("tz_name");
        if (t.tz_name) {
          append_wrapped(tz, "Some", [&] { append_debug_string(tz, *t.tz_name); });
        } else {
          tz += "None";
        }
      });
    case ValueKind::Duration:
      return append_wrapped(out, "Duration", [&] {
        const auto& d = value.as_duration();
        RecordWriter r(out, "CypherDuration");
        r.field("months") += std::to_string(d.months);
        r.field("days") += std::to_string(d.days);
        r.field("seconds") += std::to_string(d.seconds);
        r.field("subsec_nanos") += std::to_string(d.subsec_nanos);
      });
  }
}

std::string fmt_debug_cypher_value(const CypherValue& value) {
  std::string out;
  append_debug_value(out, value);
  return out;
}

}  // namespace lumivale::cypher
