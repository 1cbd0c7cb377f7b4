// Materialisation of stored records into Node and Edge values.
#include "cypher/eval/materialize.h"

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"

namespace lumivale::cypher::eval {

std::optional<std::pair<std::string, core::PropertyValue>> decode_next_property(
    PropertyCursor& cursor) {
  auto entry = cursor.iter.next();
  if (!entry) return std::nullopt;
  auto name = cursor.interner->try_name(entry->first);
  if (!name) return std::nullopt;
  return std::pair{std::string(*name), std::move(entry->second)};
}

core::PropertyMap materialize_properties(const core::CompactProps& props,
                                         const core::Interner& interner) {
  core::PropertyMap map;
  PropertyCursor cursor(props, interner);
  while (auto entry = decode_next_property(cursor)) {
    map.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
  return map;
}

CypherValue materialize_node_parts(std::uint64_t id, std::span<const std::uint32_t> label_ids,
                                   const core::CompactProps& props,
                                   const core::Interner& interner) {
  NodeValue node;
  node.id = id;
  node.labels.reserve(label_ids.size());
  for (std::uint32_t label : label_ids) {
    node.labels.emplace_back(interner.try_name(label).value_or(std::string_view()));
  }
  node.properties = materialize_properties(props, interner);
  return CypherValue::node(std::move(node));
}

CypherValue materialize_edge_parts(std::uint64_t id, std::uint32_t type_id, std::uint64_t source,
                                   std::uint64_t target, const core::CompactProps& props,
                                   const core::Interner& interner) {
  EdgeValue edge;
  edge.id = id;
  edge.edge_type = std::string(interner.try_name(type_id).value_or(std::string_view()));
  edge.source = source;
  edge.target = target;
  edge.properties = materialize_properties(props, interner);
  return CypherValue::edge(std::move(edge));
}

CypherValue materialize_node(const core::NodeRecord& record, const core::GraphAccess& graph) {
  return materialize_node_parts(record.id, {record.labels.data(), record.labels.size()},
                                record.properties, graph.interner());
}

CypherValue materialize_edge(const core::EdgeRecord& record, const core::GraphAccess& graph) {
  return materialize_edge_parts(record.id, record.type_id, record.source, record.target,
                                record.properties, graph.interner());
}

}  // namespace lumivale::cypher::eval
