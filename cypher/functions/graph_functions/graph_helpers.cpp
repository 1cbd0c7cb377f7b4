#include "cypher/functions/graph_functions/graph_helpers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/materialize.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::functions::graph_functions {
namespace {

CypherValue::Map runtime_properties(const core::PropertyMap& stored) {
  CypherValue::Map out;
  for (const auto& [key, value] : stored)
    out.emplace_hint(out.end(), key, property_to_value(value));
  return out;
}

// The stored record, or none when the graph has no such entity.
std::optional<core::NodeRef> read_node(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    return graph.get_node(id);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}
std::optional<core::EdgeRef> read_edge(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    return graph.get_edge(id);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

bool is_excluded(std::span<const std::string> excluded, std::string_view key) {
  return std::find(excluded.begin(), excluded.end(), key) != excluded.end();
}

void feed_properties(Md5& md5, const core::CompactProps& props, const core::Interner& interner,
                     std::span<const std::string> excluded) {
  std::string text;
  for (const auto& [key, value] : eval::materialize_properties(props, interner)) {
    if (is_excluded(excluded, key)) continue;
    md5.update(key);
    text.clear();
    values::fmt_value(text, property_to_value(value));
    md5.update(text);
  }
}

void feed_edge(Md5& md5, const core::GraphAccess& graph, const core::EdgeRecord& edge,
               std::span<const std::string> excluded) {
  md5.update(graph.interner().name(edge.type_id));
  feed_properties(md5, edge.properties, graph.interner(), excluded);
}

void feed_value(Md5& md5, const core::GraphAccess& graph, const CypherValue& value,
                std::span<const std::string> excluded) {
  const core::Interner& interner = graph.interner();
  switch (value.kind()) {
    case ValueKind::Map:
      for (const auto& [key, item] : value.as_map()) {
        if (is_excluded(excluded, key)) continue;
        md5.update(key);
        md5.update(fingerprint_value(graph, item, excluded));
      }
      return;
    case ValueKind::Node:
    case ValueKind::NodeRef: {
      const auto node = read_node(graph, *node_id_of(&value));
      if (!node) return;
      std::vector<std::string_view> labels;
      for (std::uint32_t id : (*node)->labels) labels.push_back(interner.name(id));
      std::sort(labels.begin(), labels.end());
      for (std::string_view label : labels) md5.update(label);
      feed_properties(md5, (*node)->properties, interner, excluded);
      return;
    }
    case ValueKind::Edge:
    case ValueKind::EdgeRef: {
      const auto edge = read_edge(graph, *relationship_id_of(&value));
      if (edge) feed_edge(md5, graph, **edge, excluded);
      return;
    }
    default:
      md5.update(values::fmt_value(value));
  }
}

std::string base64(const CypherValue::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<std::uint64_t> node_id_of(const CypherValue* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case ValueKind::Integer:
      if (value->as_int() < 0) return std::nullopt;
      return static_cast<std::uint64_t>(value->as_int());
    case ValueKind::Node:
      return value->as_node().id;
    case ValueKind::NodeRef:
      return value->as_node_ref().id;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> relationship_id_of(const CypherValue* value) {
  if (is_kind(value, ValueKind::Edge)) return value->as_edge().id;
  if (is_kind(value, ValueKind::EdgeRef)) return value->as_edge_ref().id;
  return std::nullopt;
}

std::optional<CypherValue::Map> entity_properties(const core::GraphAccess& graph,
                                                  const CypherValue* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case ValueKind::Map:
      return value->as_map();
    case ValueKind::Node:
      return runtime_properties(value->as_node().properties);
    case ValueKind::Edge:
      return runtime_properties(value->as_edge().properties);
    case ValueKind::NodeRef: {
      const auto node = read_node(graph, value->as_node_ref().id);
      if (!node) return std::nullopt;
      return runtime_properties(
          eval::materialize_properties((*node)->properties, graph.interner()));
    }
    case ValueKind::EdgeRef: {
      const auto edge = read_edge(graph, value->as_edge_ref().id);
      if (!edge) return std::nullopt;
      return runtime_properties(
          eval::materialize_properties((*edge)->properties, graph.interner()));
    }
    default:
      return std::nullopt;
  }
}

std::string value_to_string(const CypherValue& value) {
  if (value.is(ValueKind::String)) return value.as_string();
  return values::fmt_value(value);
}

std::vector<std::string> values_to_strings(const CypherValue* list) {
  std::vector<std::string> out;
  if (!is_kind(list, ValueKind::List)) return out;
  out.reserve(list->as_list().size());
  for (const CypherValue& item : list->as_list()) out.push_back(value_to_string(item));
  return out;
}

DirectionFilter parse_direction_filter(std::string_view text) {
  text = trim_white_space(text);
  const auto name = [](std::string_view rest) {
    return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
  };
  if (text.empty()) return {};
  if (text.back() == '>') return {name(text.substr(0, text.size() - 1)), 1};
  if (text.front() == '<') return {name(text.substr(1)), 0};
  return {std::string(text), 2};
}

DirectionFilter parse_direction_filter(const CypherValue* value) {
  if (!is_kind(value, ValueKind::String)) return {};
  return parse_direction_filter(value->as_string());
}

std::vector<DirectionFilter> split_type_filters(std::string_view text) {
  std::vector<DirectionFilter> out;
  while (true) {
    const std::size_t bar = text.find('|');
    out.push_back(parse_direction_filter(text.substr(0, bar)));
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

std::uint64_t count_adjacent(const core::GraphAccess& graph, std::uint64_t node,
                             const DirectionFilter& filter) {
  const std::optional<std::string_view> type =
      filter.type ? std::optional<std::string_view>(*filter.type) : std::nullopt;
  std::uint64_t total = 0;
  const auto add = [&](core::Direction dir) {
    try {
      total += graph.neighbor_ids(node, dir, type).size();
    } catch (const core::GraphError&) {
    }
  };
  if (filter.direction != 0) add(core::kOutgoing);
  if (filter.direction != 1) add(core::kIncoming);
  return total;
}

std::vector<std::string> node_relationship_types(const core::GraphAccess& graph,
                                                 std::uint64_t node) {
  std::vector<std::string> names;
  for (core::Direction dir : {core::kOutgoing, core::kIncoming}) {
    core::IdList edges;
    try {
      edges = graph.incident_edge_ids(node, dir, std::nullopt);
    } catch (const core::GraphError&) {
      continue;
    }
    for (std::uint64_t id : edges) {
      const auto edge = read_edge(graph, id);
      if (!edge) continue;
      std::string_view name = graph.interner().name((*edge)->type_id);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
  }
  return names;
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Digest Md5::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length);
  return digest;
}

std::string digest_hex(std::span<const unsigned char> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * digest.size(), '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

Digest fingerprint_digest(const core::GraphAccess& graph, const CypherValue& value,
                          std::span<const std::string> excluded) {
  Md5 md5;
  feed_value(md5, graph, value, excluded);
  return md5.finish();
}

Digest edge_record_digest(const core::GraphAccess& graph, const core::EdgeRecord& edge,
                          std::span<const std::string> excluded) {
  Md5 md5;
  feed_edge(md5, graph, edge, excluded);
  return md5.finish();
}

std::string fingerprint_value(const core::GraphAccess& graph, const CypherValue& value,
                              std::span<const std::string> excluded) {
  return digest_hex(fingerprint_digest(graph, value, excluded));
}

void sort_nodes_by_property(CypherValue::List& list, const core::GraphAccess& graph,
                            std::string_view property) {
  std::vector<std::pair<CypherValue, CypherValue>> keyed;
  keyed.reserve(list.size());
  for (CypherValue& item : list) {
    CypherValue key;
    if (const auto id = node_id_of(&item)) {
      try {
        if (auto stored = graph.node_property(*id, property)) key = property_to_value(*stored);
      } catch (const core::GraphError&) {
      }
    } else if (item.is(ValueKind::Map)) {
      auto it = item.as_map().find(property);
      if (it != item.as_map().end()) key = it->second;
    }
    keyed.emplace_back(std::move(key), std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return eval::compare_values(a.first, b.first) == eval::Ordering::Greater;
  });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

std::uint64_t next_virtual_id() {
  static std::atomic<std::uint64_t> next{6917529027641081856ULL};
  return next.fetch_add(1, std::memory_order_relaxed);
}

JsonValue value_to_json(const CypherValue& value, const core::GraphAccess& graph) {
  switch (value.kind()) {
    case ValueKind::Null:
      return JsonValue{};
    case ValueKind::Bool:
      return JsonValue{value.as_bool()};
    case ValueKind::Integer:
      return JsonValue{value.as_int()};
    case ValueKind::Float:
      if (!std::isfinite(value.as_float())) return JsonValue{};
      return JsonValue{value.as_float()};
    case ValueKind::String:
      return JsonValue{value.as_string()};
    case ValueKind::List: {
      JsonArray items;
      items.reserve(value.as_list().size());
      for (const CypherValue& item : value.as_list()) items.push_back(value_to_json(item, graph));
      return JsonValue{std::move(items)};
    }
    case ValueKind::Map: {
      JsonObject members;
      for (const auto& [key, item] : value.as_map()) {
        members.emplace_hint(members.end(), key, value_to_json(item, graph));
      }
      return JsonValue{std::move(members)};
    }
    case ValueKind::NodeRef: {
      const auto node = read_node(graph, value.as_node_ref().id);
      if (!node) return JsonValue{};
      return JsonValue{values::fmt_value(eval::materialize_node(**node, graph))};
    }
    case ValueKind::Bytes:
      return JsonValue{base64(value.as_bytes())};
    default:
      return JsonValue{values::fmt_value(value)};
  }
}

}  // namespace lumivale::cypher::functions::graph_functions
