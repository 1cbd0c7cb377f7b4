// Type names, construction of the boxed kinds, and the conversion of stored property values.
#include "cypher/cypher_value.h"

#include <array>
#include <sstream>

#include "core/graph/stored_text.h"
#include "cypher/temporal/temporal_parse.h"

namespace lumivale::cypher {
namespace {

constexpr std::array<std::string_view, kValueKindCount> kTypeNames = {
    "NULL",      "BOOLEAN", "INTEGER",      "FLOAT", "STRING",          "LIST",
    "MAP",       "NODE",    "RELATIONSHIP", "NODE",  "RELATIONSHIP",    "PATH",
    "BYTEARRAY", "DATE",    "LOCAL_TIME",   "TIME",  "LOCAL_DATE_TIME", "DATE_TIME",
    "DURATION",
};

std::string_view crs_of_srid(std::uint32_t srid) {
  switch (srid) {
    case 4326:
      return "wgs-84";
    case 4979:
      return "wgs-84-3d";
    case 9157:
      return "cartesian-3d";
    default:
      return "cartesian";
  }
}

template <class T, class Make>
std::optional<CypherValue> parse_with(std::optional<T> parsed, Make make) {
  if (!parsed) return std::nullopt;
  return make(std::move(*parsed));
}

// The temporal value of `kind` whose text is `text`, or none when the text does not parse.
std::optional<CypherValue> temporal_from_text(core::StoredTextKind kind, std::string_view text) {
  using namespace temporal;
  using core::StoredTextKind;
  switch (kind) {
    case StoredTextKind::Date:
      return parse_with(try_parse(parse_date_text, text), CypherValue::date);
    case StoredTextKind::LocalTime:
      return parse_with(try_parse(parse_local_time_text, text), CypherValue::local_time);
    case StoredTextKind::Time:
      return parse_with(try_parse(parse_time_text, text), CypherValue::time);
    case StoredTextKind::LocalDateTime:
      return parse_with(try_parse(parse_local_datetime_text, text), CypherValue::local_date_time);
    case StoredTextKind::DateTime:
      return parse_with(try_parse(parse_datetime_text, text), CypherValue::date_time);
    case StoredTextKind::Duration:
      return parse_with(try_parse(parse_duration_text, text), CypherValue::duration);
    case StoredTextKind::Text:
      break;
  }
  return std::nullopt;
}

CypherValue point_map(double x, double y, const double* z, std::uint32_t srid) {
  CypherValue::Map m;
  m.emplace("x", CypherValue::floating(x));
  m.emplace("y", CypherValue::floating(y));
  if (z != nullptr) m.emplace("z", CypherValue::floating(*z));
  m.emplace("srid", CypherValue::integer(srid));
  m.emplace("crs", CypherValue::string(std::string(crs_of_srid(srid))));
  return CypherValue::map(std::move(m));
}

template <class Stored>
CypherValue convert(Stored&& stored) {
  constexpr bool kMove = !std::is_const_v<std::remove_reference_t<Stored>>;
  auto take = [](auto& part) -> decltype(auto) {
    if constexpr (kMove) {
      return std::move(part);
    } else {
      return static_cast<const std::remove_reference_t<decltype(part)>&>(part);
    }
  };
  using core::PropertyKind;
  auto& data = stored.data();
  switch (stored.kind()) {
    case PropertyKind::Null:
      return CypherValue::null();
    case PropertyKind::Bool:
      return CypherValue::boolean(std::get<1>(data));
    case PropertyKind::Int:
      return CypherValue::integer(std::get<2>(data));
    case PropertyKind::Float:
      return CypherValue::floating(std::get<3>(data));
    case PropertyKind::String: {
      auto& text = std::get<4>(data);
      if (core::is_plain_stored_text(text)) return CypherValue::string(take(text));
      const core::StoredText read = core::read_stored_text(text);
      if (read.kind == core::StoredTextKind::Text)
        return CypherValue::string(std::string(read.text));
      if (auto t = temporal_from_text(read.kind, read.text)) return std::move(*t);
      // A marked text that does not parse stays the text it is.
      return CypherValue::string(take(text));
    }
    case PropertyKind::Bytes:
      return CypherValue::bytes(take(std::get<5>(data)));
    case PropertyKind::List: {
      auto& items = std::get<6>(data);
      CypherValue::List out;
      out.reserve(items.size());
      for (auto& item : items) out.push_back(convert(take(item)));
      return CypherValue::list(std::move(out));
    }
    case PropertyKind::Map: {
      auto& entries = std::get<7>(data);
      CypherValue::Map out;
      for (auto& [key, item] : entries) out.emplace_hint(out.end(), key, convert(take(item)));
      return CypherValue::map(std::move(out));
    }
    case PropertyKind::DateTime:
      return CypherValue::integer(std::get<8>(data).value);
    case PropertyKind::Duration:
      return CypherValue::integer(std::get<9>(data).value);
    case PropertyKind::Point2D: {
      const auto& p = std::get<10>(data);
      return point_map(p.x, p.y, nullptr, p.srid);
    }
    case PropertyKind::Point3D: {
      const auto& p = std::get<11>(data);
      return point_map(p.x, p.y, &p.z, p.srid);
    }
    case PropertyKind::Vector: {
      const auto& v = std::get<12>(data);
      CypherValue::List out;
      out.reserve(v.size());
      for (float f : v) out.push_back(CypherValue::floating(static_cast<double>(f)));
      return CypherValue::list(std::move(out));
    }
  }
  return CypherValue::null();
}

void append_debug_scalar(std::ostream& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out << "null";
      return;
    case ValueKind::Bool:
      out << (v.as_bool() ? "true" : "false");
      return;
    case ValueKind::Integer:
      out << v.as_int();
      return;
    case ValueKind::Float:
      out << core::float_text(v.as_float());
      return;
    case ValueKind::String:
      out << '\'' << v.as_string() << '\'';
      return;
    case ValueKind::Node:
      out << "Node(" << v.as_node().id << ")";
      return;
    case ValueKind::Edge:
      out << "Edge(" << v.as_edge().id << ")";
      return;
    case ValueKind::NodeRef:
      out << "NodeRef(" << v.as_node_ref().id << ")";
      return;
    case ValueKind::EdgeRef:
      out << "EdgeRef(" << v.as_edge_ref().id << ")";
      return;
    case ValueKind::Path:
      out << "Path(" << v.as_path().nodes.size() << " nodes)";
      return;
    default:
      out << v.type_name();
      return;
  }
}

}  // namespace

CypherValue CypherValue::node(NodeValue n) {
  return CypherValue(Data(std::in_place_index<7>, Boxed<NodeValue>(std::move(n))));
}
CypherValue CypherValue::edge(EdgeValue e) {
  return CypherValue(Data(std::in_place_index<8>, Boxed<EdgeValue>(std::move(e))));
}
CypherValue CypherValue::path(PathValue p) {
  return CypherValue(Data(std::in_place_index<11>, Boxed<PathValue>(std::move(p))));
}
CypherValue CypherValue::date_time(temporal::CypherDateTime t) {
  return CypherValue(Data(std::in_place_index<17>, Boxed<temporal::CypherDateTime>(std::move(t))));
}

std::string_view value_kind_type_name(ValueKind kind) {
  return kTypeNames[static_cast<std::size_t>(kind)];
}

std::string_view CypherValue::type_name() const { return value_kind_type_name(kind()); }

CypherValue property_to_value(const core::PropertyValue& stored) { return convert(stored); }
CypherValue property_into_value(core::PropertyValue&& stored) { return convert(std::move(stored)); }

std::string debug_value_text(const CypherValue& value) {
  // The common scalars without a stream: test and benchmark outputs render many of them.
  switch (value.kind()) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return value.as_bool() ? "true" : "false";
    case ValueKind::Integer:
      return std::to_string(value.as_int());
    case ValueKind::String: {
      std::string text;
      text.reserve(value.as_string().size() + 2);
      text += '\'';
      text += value.as_string();
      text += '\'';
      return text;
    }
    default:
      break;
  }
  std::ostringstream out;
  write_nested_value(
      out, value, ", ", [](std::ostream& o, std::string_view key) { o << key << ": "; },
      append_debug_scalar);
  return out.str();
}

void write_nested_value(
    std::ostream& out, const CypherValue& value, std::string_view separator,
    const std::function<void(std::ostream&, std::string_view)>& write_key,
    const std::function<void(std::ostream&, const CypherValue&)>& write_scalar) {
  auto write_items = [&](char open, char close, const auto& items, auto&& write_one) {
    out << open;
    bool first = true;
    for (const auto& item : items) {
      if (!first) out << separator;
      first = false;
      write_one(item);
    }
    out << close;
  };
  if (value.is(ValueKind::List)) {
    write_items('[', ']', value.as_list(), [&](const CypherValue& item) {
      write_nested_value(out, item, separator, write_key, write_scalar);
    });
  } else if (value.is(ValueKind::Map)) {
    write_items('{', '}', value.as_map(), [&](const auto& entry) {
      write_key(out, entry.first);
      write_nested_value(out, entry.second, separator, write_key, write_scalar);
    });
  } else {
    write_scalar(out, value);
  }
}

}  // namespace lumivale::cypher
