// Compact UUID forms, virtual nodes and relationships, type names, path building and slicing,
// static values, URL parts, and the XML entry.
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/value_to_property.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/functions/static_value_store.h"
#include "cypher/xml/xml_map.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::EdgeRefValue;
using cypher::EdgeValue;
using cypher::NodeValue;
using cypher::PathValue;
using cypher::ValueKind;
using cypher::functions::call_builtin;
using cypher::functions::static_store_get;
using cypher::functions::static_store_with_prefix;

namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each two-character group as base-16 text: two digits, or "+" and one digit.
std::optional<std::string> hex_uuid_to_base64(std::string_view text) {
  std::string hex;
  hex.reserve(32);
  for (const char c : text) {
    if (c != '-') hex.push_back(c);
  }
  if (hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const char a = hex[2 * i];
    const char b = hex[2 * i + 1];
    const int low = hex_digit(b);
    if (low < 0) return std::nullopt;
    if (a == '+') {
      bytes[i] = static_cast<std::uint8_t>(low);
    } else {
      const int high = hex_digit(a);
      if (high < 0) return std::nullopt;
      bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
  }
  std::string out;
  out.reserve(22);
  for (std::size_t i = 0; i < 16; i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            (i + 1 < 16 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0U) |
                            (i + 2 < 16 ? static_cast<std::uint32_t>(bytes[i + 2]) : 0U);
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    if (i + 1 < 16) out.push_back(kBase64[(n >> 6) & 63]);
    if (i + 2 < 16) out.push_back(kBase64[n & 63]);
  }
  return out;
}

std::optional<std::string> base64_uuid_to_hex(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.empty() || text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t v = kBase64.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if ((acc & ((1U << bits) - 1)) != 0) return std::nullopt;
  if (bytes.size() != 16) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

CypherValue optional_text(std::optional<std::string> text) {
  return text ? CypherValue::string(std::move(*text)) : CypherValue::null();
}

// A Map's entries as stored properties, leaving out those that cannot be stored.
core::PropertyMap to_virtual_properties(const CypherValue* value) {
  core::PropertyMap out;
  if (value == nullptr || !value->is(ValueKind::Map)) return out;
  for (const auto& [key, entry] : value->as_map()) {
    if (auto stored = cypher::eval::value_to_property(entry)) out.emplace(key, std::move(*stored));
  }
  return out;
}

CypherValue virtual_node(std::span<const CypherValue> args) {
  NodeValue node;
  if (const CypherValue* labels = arg(args, 0)) {
    if (labels->is(ValueKind::String)) {
      node.labels.push_back(labels->as_string());
    } else if (labels->is(ValueKind::List)) {
      node.labels = cypher::functions::graph_functions::values_to_strings(labels);
    }
  }
  node.properties = to_virtual_properties(arg(args, 1));
  node.id = cypher::functions::graph_functions::next_virtual_id();
  return CypherValue::node(std::move(node));
}

CypherValue virtual_relationship(std::span<const CypherValue> args) {
  if (args.size() < 4) return CypherValue::null();
  const std::optional<std::uint64_t> start =
      cypher::functions::graph_functions::node_id_of(&args[0]);
  const std::optional<std::uint64_t> end = cypher::functions::graph_functions::node_id_of(&args[3]);
  if (!start || !end) return CypherValue::null();
  EdgeValue edge;
  edge.source = *start;
  edge.target = *end;
  edge.edge_type = args[1].is(ValueKind::String) ? args[1].as_string() : std::string("REL");
  edge.properties = to_virtual_properties(&args[2]);
  edge.id = cypher::functions::graph_functions::next_virtual_id();
  return CypherValue::edge(std::move(edge));
}

std::string_view meta_type_name(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "NULL";
    case ValueKind::Bool: return "BOOLEAN";
    case ValueKind::Integer: return "INTEGER";
    case ValueKind::Float: return "FLOAT";
    case ValueKind::String: return "STRING";
    case ValueKind::List: return "LIST OF ANY";
    case ValueKind::Map: return "MAP";
    case ValueKind::Node:
    case ValueKind::NodeRef: return "NODE";
    case ValueKind::Edge:
    case ValueKind::EdgeRef: return "RELATIONSHIP";
    case ValueKind::Path: return "PATH";
    case ValueKind::Bytes: return "BYTEARRAY";
    case ValueKind::Date: return "DATE";
    case ValueKind::LocalTime: return "LOCAL_TIME";
    case ValueKind::Time: return "TIME";
    case ValueKind::LocalDateTime: return "LOCAL_DATE_TIME";
    case ValueKind::DateTime: return "DATE_TIME";
    case ValueKind::Duration: return "DURATION";
  }
  return "NULL";
}

bool ascii_ci_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> node_id(const CypherValue& v) {
  if (v.is(ValueKind::Node)) return v.as_node().id;
  if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
  return std::nullopt;
}

CypherValue path_create(std::span<const CypherValue> args) {
  if (args.empty()) return CypherValue::null();
  PathValue path;
  path.nodes.push_back(args[0]);
  if (const CypherValue::List* rels = list_or_none(args, 1)) {
    for (const CypherValue& rel : *rels) {
      if (rel.is(ValueKind::EdgeRef)) {
        const EdgeRefValue& r = rel.as_edge_ref();
        const std::optional<std::uint64_t> last = node_id(path.nodes.back());
        path.nodes.push_back(CypherValue::node_ref(last && *last == r.source ? r.target : r.source));
      }
      path.edges.push_back(rel);
    }
  }
  return CypherValue::path(std::move(path));
}

CypherValue path_combine(std::span<const CypherValue> args) {
  if (args.size() < 2 || !args[0].is(ValueKind::Path) || !args[1].is(ValueKind::Path)) {
    return CypherValue::null();
  }
  PathValue out = args[0].as_path();
  const PathValue& second = args[1].as_path();
  for (std::size_t i = 1; i < second.nodes.size(); ++i) out.nodes.push_back(second.nodes[i]);
  for (const CypherValue& e : second.edges) out.edges.push_back(e);
  return CypherValue::path(std::move(out));
}

CypherValue path_elements(std::span<const CypherValue> args) {
  const CypherValue& v = arg_or_null(args, 0);
  if (!v.is(ValueKind::Path)) return CypherValue::null();
  const PathValue& path = v.as_path();
  CypherValue::List out;
  out.reserve(path.nodes.size() + path.edges.size());
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    out.push_back(path.nodes[i]);
    if (i < path.edges.size()) out.push_back(path.edges[i]);
  }
  return CypherValue::list(std::move(out));
}

CypherValue path_slice(std::span<const CypherValue> args) {
  if (args.empty()) return CypherValue::null();
  const std::int64_t offset = int_arg(args, 1, 0);
  const std::int64_t length = int_arg(args, 2, -1);
  if (!args[0].is(ValueKind::Path)) return CypherValue::null();
  const PathValue& path = args[0].as_path();
  const auto r = static_cast<std::int64_t>(path.edges.size());
  if (offset > r) return CypherValue::null();
  const std::int64_t start = offset > 0 ? offset : 0;
  std::int64_t end = r;
  if (length >= 0) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(start, length, &sum) && sum < r) end = sum;
  }
  PathValue out;
  const auto node_count = static_cast<std::int64_t>(path.nodes.size());
  for (std::int64_t i = start; i <= end && i < node_count; ++i) {
    out.nodes.push_back(path.nodes[static_cast<std::size_t>(i)]);
  }
  for (std::int64_t i = start; i < end; ++i) out.edges.push_back(path.edges[static_cast<std::size_t>(i)]);
  return CypherValue::path(std::move(out));
}

CypherValue static_get(std::span<const CypherValue> args) {
  const CypherValue& key = arg_or_null(args, 0);
  if (!key.is(ValueKind::String)) return CypherValue::null();
  std::optional<CypherValue> v = static_store_get(key.as_string());
  return v ? std::move(*v) : CypherValue::null();
}

CypherValue static_get_all(std::span<const CypherValue> args) {
  const CypherValue& p = arg_or_null(args, 0);
  const std::string_view prefix = p.is(ValueKind::String) ? std::string_view(p.as_string()) : "";
  CypherValue::Map out;
  for (auto& [key, value] : static_store_with_prefix(prefix)) {
    std::string_view rest = std::string_view(key).substr(prefix.size());
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    out.insert_or_assign(std::string(rest), std::move(value));
  }
  return CypherValue::map(std::move(out));
}

CypherValue text_or_null(std::optional<std::string_view> text) {
  return text ? CypherValue::string(std::string(*text)) : CypherValue::null();
}

CypherValue data_url(std::span<const CypherValue> args) {
  const std::optional<std::string_view> text = string_arg(args, 0);
  if (!text) return CypherValue::null();
  const std::string_view s = *text;
  std::optional<std::string_view> protocol;
  std::string_view rest = s;
  if (const std::size_t at = s.find("://"); at != std::string_view::npos) {
    protocol = s.substr(0, at);
    rest = s.substr(at + 3);
  }
  std::string_view authority = rest;
  std::string_view tail;
  if (const std::size_t at = rest.find('/'); at != std::string_view::npos) {
    authority = rest.substr(0, at);
    tail = rest.substr(at);
  }
  std::optional<std::string_view> user;
  std::string_view hostport = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    user = authority.substr(0, at);
    hostport = authority.substr(at + 1);
  }
  std::optional<std::string_view> host;
  CypherValue port = CypherValue::null();
  const std::size_t colon = hostport.rfind(':');
  const std::string_view digits =
      colon == std::string_view::npos ? std::string_view() : hostport.substr(colon + 1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (colon != std::string_view::npos && all_digits) {
    host = hostport.substr(0, colon);
    std::int64_t value = 0;
    bool fits = true;
    for (const char c : digits) {
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
        fits = false;
        break;
      }
    }
    if (fits) port = CypherValue::integer(value);
  } else if (!hostport.empty()) {
    host = hostport;
  }
  std::optional<std::string_view> anchor;
  if (const std::size_t at = tail.find('#'); at != std::string_view::npos) {
    anchor = tail.substr(at + 1);
    tail = tail.substr(0, at);
  }
  std::optional<std::string_view> path;
  std::optional<std::string_view> query;
  if (const std::size_t at = tail.find('?'); at != std::string_view::npos) {
    path = tail.substr(0, at);
    query = tail.substr(at + 1);
  } else {
    path = tail;
  }
  if (path->empty()) path.reset();
  CypherValue file = CypherValue::null();
  if (path && query) {
    file = CypherValue::string(std::string(*path) + "?" + std::string(*query));
  } else if (path) {
    file = CypherValue::string(std::string(*path));
  }
  CypherValue::Map out;
  out.emplace("anchor", text_or_null(anchor));
  out.emplace("file", std::move(file));
  out.emplace("host", text_or_null(host));
  out.emplace("path", text_or_null(path));
  out.emplace("port", std::move(port));
  out.emplace("protocol", text_or_null(protocol));
  out.emplace("query", text_or_null(query));
  out.emplace("user", text_or_null(user));
  return CypherValue::map(std::move(out));
}

CypherValue xml_parse_entry(std::span<const CypherValue> args) {
  const CypherValue& text = arg_or_null(args, 0);
  if (!text.is(ValueKind::String)) return CypherValue::null();
  const CypherValue& path = arg_or_null(args, 1);
  if (path.is(ValueKind::String) && !path.as_string().empty() && path.as_string() != "/") {
    throw CypherError::semantic("apoc.xml.parse: only the root path '/' is supported");
  }
  return cypher::xml::xml_parse(text.as_string(), bool_arg(args, 3, false));
}

}  // namespace

CypherValue identifier_function(IdentOp op, std::span<const CypherValue> args) {
  switch (op) {
    case IdentOp::UuidBase64: {
      CypherValue uuid = call_builtin("randomuuid", {});
      if (!uuid.is(ValueKind::String)) return CypherValue::null();
      std::optional<std::string> compact = hex_uuid_to_base64(uuid.as_string());
      return compact ? CypherValue::string(std::move(*compact)) : uuid;
    }
    case IdentOp::UuidHexToBase64: {
      const CypherValue& v = arg_or_null(args, 0);
      return v.is(ValueKind::String) ? optional_text(hex_uuid_to_base64(v.as_string()))
                                     : CypherValue::null();
    }
    case IdentOp::UuidBase64ToHex: {
      const CypherValue& v = arg_or_null(args, 0);
      return v.is(ValueKind::String) ? optional_text(base64_uuid_to_hex(v.as_string()))
                                     : CypherValue::null();
    }
    case IdentOp::VirtualNode: return virtual_node(args);
    case IdentOp::VirtualRelationship: return virtual_relationship(args);
    case IdentOp::MetaType:
      return CypherValue::string(std::string(meta_type_name(arg_or_null(args, 0))));
    case IdentOp::MetaTypes: {
      const CypherValue& v = arg_or_null(args, 0);
      if (!v.is(ValueKind::Map)) return CypherValue::null();
      CypherValue::Map out;
      for (const auto& [key, entry] : v.as_map()) {
        out.emplace(key, CypherValue::string(std::string(meta_type_name(entry))));
      }
      return CypherValue::map(std::move(out));
    }
    case IdentOp::MetaIsType: {
      const CypherValue& wanted = arg_or_null(args, 1);
      const std::string_view name =
          wanted.is(ValueKind::String) ? std::string_view(wanted.as_string()) : "";
      return CypherValue::boolean(ascii_ci_equal(meta_type_name(arg_or_null(args, 0)), name));
    }
    case IdentOp::PathCreate: return path_create(args);
    case IdentOp::PathCombine: return path_combine(args);
    case IdentOp::PathElements: return path_elements(args);
    case IdentOp::PathSlice: return path_slice(args);
    case IdentOp::StaticGet: return static_get(args);
    case IdentOp::StaticGetAll: return static_get_all(args);
    case IdentOp::DataUrl: return data_url(args);
    case IdentOp::IsDeleted: return CypherValue::boolean(false);
    case IdentOp::XmlParse: return xml_parse_entry(args);
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
