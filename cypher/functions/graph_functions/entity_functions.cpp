// Entity accessors, conversions, JSON, property maps, node lists and virtual nodes.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/id_hash.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/values_equal.h"
#include "cypher/functions/graph_functions/graph_families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/functions/json.h"

namespace lumivale::cypher::functions::graph_functions {
namespace {

std::optional<core::EdgeRecord> stored_edge(const core::GraphAccess& graph,
                                            const CypherValue* value) {
  const auto id = relationship_id_of(value);
  if (!id) return std::nullopt;
  try {
    return graph.get_edge(*id).to_owned();
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

std::optional<core::NodeRecord> stored_node(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    return graph.get_node(id).to_owned();
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

CypherValue label_values(const core::NodeRecord& node, const core::GraphAccess& graph) {
  CypherValue::List names;
  for (std::uint32_t id : node.labels) {
    names.push_back(CypherValue::string(std::string(graph.interner().name(id))));
  }
  return CypherValue::list(std::move(names));
}

CypherValue diff_nodes(std::span<const CypherValue> args, const core::GraphAccess& graph) {
  const auto left = entity_properties(graph, arg(args, 0));
  const auto right = entity_properties(graph, arg(args, 1));
  if (!left || !right) return CypherValue::null();
  CypherValue::Map left_only, right_only, in_common, different;
  for (const auto& [key, value] : *left) {
    auto it = right->find(key);
    if (it == right->end()) {
      left_only.emplace(key, value);
    } else if (eval::values_equal(value, it->second)) {
      in_common.emplace(key, value);
    } else {
      CypherValue::Map pair;
      pair.emplace("left", value);
      pair.emplace("right", it->second);
      different.emplace(key, CypherValue::map(std::move(pair)));
    }
  }
  for (const auto& [key, value] : *right) {
    if (!left->contains(key)) right_only.emplace(key, value);
  }
  CypherValue::Map out;
  out.emplace("leftOnly", CypherValue::map(std::move(left_only)));
  out.emplace("rightOnly", CypherValue::map(std::move(right_only)));
  out.emplace("inCommon", CypherValue::map(std::move(in_common)));
  out.emplace("different", CypherValue::map(std::move(different)));
  return CypherValue::map(std::move(out));
}

CypherValue json_property(std::span<const CypherValue> args, const core::GraphAccess& graph) {
  const auto id = node_id_of(arg(args, 0));
  if (!id || !is_kind(arg(args, 1), ValueKind::String)) return CypherValue::null();
  std::optional<core::PropertyValue> stored;
  try {
    stored = graph.node_property(*id, args[1].as_string());
  } catch (const core::GraphError&) {
    return CypherValue::null();
  }
  if (!stored || stored->kind() != core::PropertyKind::String) return CypherValue::null();
  JsonParse parsed = parse_json(stored->as_string());
  if (!parsed.value) throw CypherError::semantic("invalid JSON: " + parsed.error.text());
  CypherValue value = value_from_json(std::move(*parsed.value));
  const CypherValue* path = arg(args, 2);
  if (is_kind(path, ValueKind::String) && !path->as_string().empty()) {
    return json_path_get(value, path->as_string());
  }
  return value;
}

CypherValue map_from_nodes(std::span<const CypherValue> args, const core::GraphAccess& graph) {
  if (!is_kind(arg(args, 0), ValueKind::String) || !is_kind(arg(args, 1), ValueKind::String)) {
    return CypherValue::null();
  }
  CypherValue::Map out;
  for (std::uint64_t id : graph.nodes_with_label(args[0].as_string())) {
    std::optional<core::PropertyValue> stored;
    try {
      stored = graph.node_property(id, args[1].as_string());
    } catch (const core::GraphError&) {
      continue;
    }
    if (!stored) continue;
    out.insert_or_assign(value_to_string(property_to_value(*stored)), CypherValue::node_ref(id));
  }
  return CypherValue::map(std::move(out));
}

CypherValue meta_nodes_count(std::span<const CypherValue> args, const core::GraphAccess& graph) {
  std::vector<std::string> labels = values_to_strings(arg(args, 0));
  if (labels.empty()) labels = graph.labels();
  core::NodeIdSet ids;
  for (const std::string& label : labels) {
    for (std::uint64_t id : graph.nodes_with_label(label)) ids.insert(id);
  }
  return CypherValue::integer(static_cast<std::int64_t>(ids.size()));
}

CypherValue virtual_from_node(std::span<const CypherValue> args, const core::GraphAccess& graph) {
  const auto id = node_id_of(arg(args, 0));
  if (!id) return CypherValue::null();
  const std::vector<std::string> names = values_to_strings(arg(args, 1));
  const auto node = stored_node(graph, *id);
  if (!node) return CypherValue::null();
  NodeValue out;
  out.id = next_virtual_id();
  for (std::uint32_t label : node->labels) out.labels.emplace_back(graph.interner().name(label));
  for (auto& [key, value] : eval::materialize_properties(node->properties, graph.interner())) {
    if (std::find(names.begin(), names.end(), key) != names.end()) {
      out.properties.emplace(key, std::move(value));
    }
  }
  return CypherValue::node(std::move(out));
}

}  // namespace

std::optional<CypherValue> entity_function(GraphOp op, std::span<const CypherValue> args,
                                           const core::GraphAccess& graph) {
  const CypherValue* first = arg(args, 0);
  switch (op) {
    case GraphOp::RelId: {
      const auto id = relationship_id_of(first);
      return id ? CypherValue::integer(static_cast<std::int64_t>(*id)) : CypherValue::null();
    }
    case GraphOp::NodeId: {
      const auto id = node_id_of(first);
      return id ? CypherValue::integer(static_cast<std::int64_t>(*id)) : CypherValue::null();
    }
    case GraphOp::RelType: {
      const auto edge = stored_edge(graph, first);
      if (!edge) return CypherValue::null();
      return CypherValue::string(std::string(graph.interner().name(edge->type_id)));
    }
    case GraphOp::RelStartNode:
    case GraphOp::RelEndNode: {
      const auto edge = stored_edge(graph, first);
      if (!edge) return CypherValue::null();
      return CypherValue::node_ref(op == GraphOp::RelStartNode ? edge->source : edge->target);
    }
    case GraphOp::NodeLabels: {
      const auto id = node_id_of(first);
      const auto node = id ? stored_node(graph, *id) : std::nullopt;
      return node ? label_values(*node, graph) : CypherValue::null();
    }
    case GraphOp::LabelExists: {
      if (args.empty()) return std::nullopt;
      const auto id = node_id_of(first);
      if (!id || !is_kind(arg(args, 1), ValueKind::String)) return CypherValue::null();
      const auto node = stored_node(graph, *id);
      if (!node) return CypherValue::boolean(false);
      const std::string& wanted = args[1].as_string();
      return CypherValue::boolean(
          std::any_of(node->labels.begin(), node->labels.end(),
                      [&](std::uint32_t label) { return graph.interner().name(label) == wanted; }));
    }
    case GraphOp::AnyProperty: {
      const auto props = entity_properties(graph, first);
      if (!props || !is_kind(arg(args, 1), ValueKind::String)) return CypherValue::null();
      auto it = props->find(args[1].as_string());
      return it == props->end() ? CypherValue::null() : std::move(it->second);
    }
    case GraphOp::AnyProperties: {
      auto props = entity_properties(graph, first);
      if (!props) return CypherValue::null();
      if (is_kind(arg(args, 1), ValueKind::List)) {
        const std::vector<std::string> keys = values_to_strings(&args[1]);
        std::erase_if(*props, [&](const auto& entry) {
          return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
        });
      }
      return CypherValue::map(std::move(*props));
    }
    case GraphOp::DiffNodes:
      return diff_nodes(args, graph);
    case GraphOp::ToNode: {
      const auto id = node_id_of(first);
      return id ? CypherValue::node_ref(*id) : CypherValue::null();
    }
    case GraphOp::ToRelationship: {
      const auto edge = stored_edge(graph, first);
      if (!edge) return CypherValue::null();
      return CypherValue::edge_ref(
          EdgeRefValue{edge->id, edge->type_id, edge->source, edge->target});
    }
    case GraphOp::ToNodeList:
    case GraphOp::ToRelationshipList:
      if (first == nullptr || first->is_null()) return CypherValue::null();
      if (first->is(ValueKind::List)) return *first;
      return CypherValue::list({*first});
    case GraphOp::ToJson: {
      std::string out;
      out.reserve(128);
      try {
        write_json(out, value_to_json(first == nullptr ? CypherValue::null() : *first, graph));
      } catch (const std::exception&) {
        return CypherValue::string("null");
      }
      return CypherValue::string(std::move(out));
    }
    case GraphOp::GetJsonProperty:
    case GraphOp::GetJsonPropertyMap:
      return json_property(args, graph);
    case GraphOp::MapFromNodes:
      return map_from_nodes(args, graph);
    case GraphOp::MetaNodesCount:
      return meta_nodes_count(args, graph);
    case GraphOp::SortNodes: {
      if (!is_kind(first, ValueKind::List)) return CypherValue::null();
      CypherValue::List list = first->as_list();
      const CypherValue* property = arg(args, 1);
      sort_nodes_by_property(list, graph,
                             is_kind(property, ValueKind::String) ? property->as_string() : "");
      return CypherValue::list(std::move(list));
    }
    case GraphOp::VirtualFromNode:
      return virtual_from_node(args, graph);
    default:
      return CypherValue::null();
  }
}

}  // namespace lumivale::cypher::functions::graph_functions
