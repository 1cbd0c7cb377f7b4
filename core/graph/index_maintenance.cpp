// Index maintenance: the store's entry points that enter an entity into, or remove it from, every
// property and composite index covering it, computed from its current labels and values. Callers
// bracket each change: the removal before it, the entry after it, so no id is entered twice. The
// text, point, full-text and vector indexes are reached through the secondary call-outs.
#include <algorithm>

#include "core/graph/composite_key.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {

template <class Op>
void GraphStore::for_node_index_keys(const NodeRecord& record,
                                     std::optional<std::uint32_t> only_label, Op&& op) {
  NodeIndexRegistry& registry = *schema_.node;
  auto chosen = [&](std::uint32_t label) { return !only_label || label == *only_label; };
  const bool covered = std::any_of(record.labels.begin(), record.labels.end(), [&](auto label) {
    return chosen(label) && registry.covers_label(label);
  });
  if (!covered) return;
  auto it = record.properties.iter();
  while (auto entry = it.next()) {
    const auto& [key_id, value] = *entry;
    if (value.is_null()) continue;
    const std::optional<IndexKey> key = IndexKey::from_property_value(value);
    const bool integer = value.kind() == PropertyKind::Int;
    for (std::uint32_t label : record.labels) {
      if (!chosen(label)) continue;
      NodeIndex* index = registry.find(label, key_id);
      // A property whose own name holds the separator never feeds a composite index.
      if (index != nullptr && !index->composite) op(*index, key, integer);
    }
  }
  if (!registry.has_composite()) return;
  const std::span<const std::uint32_t> labels =
      only_label ? std::span<const std::uint32_t>(&*only_label, 1)
                 : std::span<const std::uint32_t>(record.labels.data(), record.labels.size());
  for (auto& [label, key_id, key] : composite_index_keys(labels, record.properties)) {
    if (NodeIndex* index = registry.find(label, key_id)) op(*index, std::move(key), true);
  }
}

template <class Op>
void GraphStore::for_edge_index_keys(const EdgeRecord& record, Op&& op) {
  EdgeIndexRegistry& registry = *schema_.edge;
  if (!registry.covers_type(record.type_id)) return;
  for (auto& [key_id, key] : record.properties.indexable_entries()) {
    EdgeIndex* index = registry.find(record.type_id, key_id);
    if (index != nullptr && !index->composite) op(*index, key);
  }
  if (!registry.has_composite()) return;
  for (auto& [key_id, key] : edge_composite_keys(record.type_id, record.properties)) {
    if (EdgeIndex* index = registry.find(record.type_id, key_id)) op(*index, std::move(key));
  }
}

void GraphStore::index_node_entries(std::uint64_t node) {
  if (schema_.node->empty() && !has_secondary_indexes()) return;
  const NodeRecord* record = nodes_.find(node);
  if (record == nullptr) return;
  if (!schema_.node->empty()) {
    for_node_index_keys(*record, std::nullopt,
                        [&](NodeIndex& index, std::optional<IndexKey> key, bool integer) {
                          index.enter(std::move(key), integer, node);
                        });
  }
  if (has_secondary_indexes()) index_node_secondary(node);
}

void GraphStore::unindex_node_entries(std::uint64_t node) {
  const NodeRecord* record = nodes_.find(node);
  if (record == nullptr) return;
  if (!schema_.node->empty()) {
    for_node_index_keys(*record, std::nullopt,
                        [&](NodeIndex& index, const std::optional<IndexKey>& key, bool) {
                          index.leave(key, node);
                        });
  }
  if (has_secondary_indexes()) unindex_node_secondary(node);
}

void GraphStore::index_node_label_entries(std::uint64_t node, std::uint32_t label_id) {
  const NodeRecord* record = nodes_.find(node);
  if (record == nullptr || !schema_.node->covers_label(label_id)) return;
  for_node_index_keys(*record, label_id,
                      [&](NodeIndex& index, std::optional<IndexKey> key, bool integer) {
                        index.enter(std::move(key), integer, node);
                      });
}

void GraphStore::unindex_node_label_entries(std::uint64_t node, std::uint32_t label_id) {
  const NodeRecord* record = nodes_.find(node);
  if (record == nullptr || !schema_.node->covers_label(label_id)) return;
  for_node_index_keys(
      *record, label_id,
      [&](NodeIndex& index, const std::optional<IndexKey>& key, bool) { index.leave(key, node); });
}

void GraphStore::index_edge_entries(std::uint64_t edge) {
  if (schema_.edge->by_key().empty()) return;
  const EdgeRecord* record = edges_.find(edge);
  if (record == nullptr) return;
  for_edge_index_keys(
      *record, [&](EdgeIndex& index, IndexKey key) { index.tree.insert(std::move(key), edge); });
}

void GraphStore::unindex_edge_entries(std::uint64_t edge, std::uint32_t) {
  if (schema_.edge->by_key().empty()) return;
  const EdgeRecord* record = edges_.find(edge);
  if (record == nullptr) return;
  for_edge_index_keys(*record,
                      [&](EdgeIndex& index, const IndexKey& key) { index.tree.remove(key, edge); });
}

void GraphStore::index_node_key(std::uint64_t node, std::string_view key, bool enter) {
  if (schema_.node->empty()) return;
  const NodeRecord* record = nodes_.find(node);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> key_id = interner_.lookup(key);
  if (!key_id) return;
  std::optional<PropertyValue> value = record->properties.get(*key_id);
  if (!value || value->is_null()) return;
  const std::optional<IndexKey> index_key = IndexKey::from_property_value(*value);
  for (std::uint32_t label : record->labels) {
    NodeIndex* index = schema_.node->find(label, *key_id);
    if (index == nullptr || index->composite) continue;
    if (enter) {
      index->enter(index_key, value->kind() == PropertyKind::Int, node);
    } else {
      index->leave(index_key, node);
    }
  }
}

void GraphStore::index_edge_key(std::uint64_t edge, std::string_view key, bool enter) {
  if (schema_.edge->by_key().empty()) return;
  const EdgeRecord* record = edges_.find(edge);
  if (record == nullptr) return;
  const std::optional<std::uint32_t> key_id = interner_.lookup(key);
  if (!key_id) return;
  EdgeIndex* index = schema_.edge->find(record->type_id, *key_id);
  if (index == nullptr || index->composite) return;
  std::optional<PropertyValue> value = record->properties.get(*key_id);
  if (!value) return;
  std::optional<IndexKey> index_key = IndexKey::from_property_value(*value);
  if (!index_key) return;
  if (enter) {
    index->tree.insert(std::move(*index_key), edge);
  } else {
    index->tree.remove(*index_key, edge);
  }
}

}  // namespace lumivale::core
