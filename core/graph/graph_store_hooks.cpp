// Index maintenance: the store's entry points that keep every index in step with a record, and
// the GraphAccess hooks that bracket in-place changes and, while change capture is on, turn the
// difference between a before-image and the current properties into property-change events.
#include "core/graph/graph_store.h"

namespace lumivale::core {

// The hooks bracket in-place changes, so they are where the memory estimate learns how much a
// record's property buffer grew or shrank.
void GraphStore::note_node_size(std::uint64_t node) {
  if (const NodeRecord* record = find_node(node)) {
    pending_node_bytes_.insert_or_assign(node, record->properties.bytes().size());
  }
}

void GraphStore::settle_node_size(std::uint64_t node) {
  const std::uint64_t* before = pending_node_bytes_.find(node);
  if (before == nullptr) return;
  const std::uint64_t old_bytes = *before;
  pending_node_bytes_.erase(node);
  if (const NodeRecord* record = find_node(node)) {
    sub_estimate(old_bytes);
    add_estimate(record->properties.bytes().size());
  }
}

void GraphStore::note_edge_size(std::uint64_t edge) {
  if (const EdgeRecord* record = find_full_edge(edge)) {
    pending_edge_bytes_.insert_or_assign(edge, record->properties.bytes().size());
  } else if (compact_edges_.contains(edge)) {
    pending_edge_bytes_.insert_or_assign(edge, 0);
  }
}

void GraphStore::settle_edge_size(std::uint64_t edge) {
  const std::uint64_t* before = pending_edge_bytes_.find(edge);
  if (before == nullptr) return;
  const std::uint64_t old_bytes = *before;
  pending_edge_bytes_.erase(edge);
  if (const EdgeRecord* record = find_full_edge(edge)) {
    sub_estimate(old_bytes);
    add_estimate(record->properties.bytes().size());
  }
}

void GraphStore::unindex_node(std::uint64_t node) {
  note_node_size(node);
  if (events::is_capturing()) {
    if (const NodeRecord* record = find_node(node)) {
      events::push_node_snapshot(node, named_properties(record->properties));
    }
  }
  unindex_node_entries(node);
}

void GraphStore::index_node(std::uint64_t node) {
  index_node_entries(node);
  settle_node_size(node);
  const NodeRecord* record = find_node(node);
  if (record == nullptr) return;
  // An in-place change may have written keys that were never registered.
  register_keys(record->properties);
  if (!events::is_capturing()) return;
  std::optional<NamedProperties> before = events::take_node_snapshot(node);
  if (!before) return;
  for (auto& d : events::diff_properties(*before, named_properties(record->properties))) {
    events::push_change_event(NodePropertyChanged{node, std::move(d.key), std::move(d.old_value),
                                                  std::move(d.new_value)});
  }
}

void GraphStore::unindex_edge(std::uint64_t edge) {
  note_edge_size(edge);
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) return;
  if (events::is_capturing()) {
    events::push_edge_snapshot(edge, named_properties(record->properties));
  }
  unindex_edge_entries(edge, record->type_id);
}

void GraphStore::index_edge(std::uint64_t edge) {
  settle_edge_size(edge);
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) return;
  index_edge_entries(edge);
  register_keys(record->properties);
  if (!events::is_capturing()) return;
  std::optional<NamedProperties> before = events::take_edge_snapshot(edge);
  if (!before) return;
  for (auto& d : events::diff_properties(*before, named_properties(record->properties))) {
    events::push_change_event(EdgePropertyChanged{edge, std::move(d.key), std::move(d.old_value),
                                                  std::move(d.new_value)});
  }
}

// The single-property fast path may skip the whole-entity hooks only when nothing but plain
// property indexes could be affected and no events are wanted; then only the indexes on that one
// key change.
void GraphStore::unindex_node_property(std::uint64_t node, std::string_view key) {
  note_node_size(node);
  if (events::is_capturing() || has_secondary_indexes() || has_composite_indexes()) {
    unindex_node(node);
    return;
  }
  index_node_key(node, key, false);
}

void GraphStore::index_node_property(std::uint64_t node, std::string_view key) {
  if (events::is_capturing() || has_secondary_indexes() || has_composite_indexes()) {
    index_node(node);
    return;
  }
  settle_node_size(node);
  index_node_key(node, key, true);
  if (const NodeRecord* record = find_node(node)) register_keys(record->properties);
}

void GraphStore::unindex_edge_property(std::uint64_t edge, std::string_view key) {
  note_edge_size(edge);
  if (events::is_capturing() || has_secondary_indexes() || has_composite_edge_indexes()) {
    unindex_edge(edge);
    return;
  }
  index_edge_key(edge, key, false);
}

void GraphStore::index_edge_property(std::uint64_t edge, std::string_view key) {
  if (events::is_capturing() || has_secondary_indexes() || has_composite_edge_indexes()) {
    index_edge(edge);
    return;
  }
  settle_edge_size(edge);
  index_edge_key(edge, key, true);
  if (const EdgeRecord* record = find_full_edge(edge)) register_keys(record->properties);
}

}  // namespace lumivale::core
