// Index maintenance: the store's entry points that keep every index in step with a record, and
// the GraphAccess hooks that bracket in-place changes and, while change capture is on, turn the
// difference between a before-image and the current properties into property-change events.
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {

// The hooks bracket in-place changes, so they are where a change is settled: the record must
// still fit a page of the database file, since a record that cannot be saved would make every
// later save fail; and the memory estimate learns how much the property buffer grew or shrank.
void GraphStore::note_node_change(std::uint64_t node) {
  const NodeRecord* record = find_node(node);
  if (record == nullptr) return;
  NodeImage* image = &node_image_;
  if (node_image_.id != kNoImage && node_image_.id != node) {
    image = &overlapping_node_images_.try_emplace(node);
  }
  // Assignment keeps the buffers' capacity.
  image->id = node;
  image->properties = record->properties;
  image->labels = record->labels;
}

std::exception_ptr GraphStore::settle_node_change(std::uint64_t node) {
  NodeImage* before = node_image_.id == node ? &node_image_ : overlapping_node_images_.find(node);
  if (before == nullptr) return nullptr;
  std::exception_ptr refused = put_back_oversize_node(node, before->properties, before->labels);
  // The change ends here: whatever was derived from the table while it was under way is stale.
  if (const NodeRecord* record = nodes_.find_for_change(node); record != nullptr && !refused) {
    sub_estimate(node_props_bytes(before->properties));
    add_estimate(node_props_bytes(record->properties));
  }
  if (before == &node_image_) {
    node_image_.id = kNoImage;
  } else {
    overlapping_node_images_.erase(node);
  }
  return refused;
}

void GraphStore::note_edge_change(std::uint64_t edge) {
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr && !compact_edges_.contains(edge)) return;
  EdgeImage* image = &edge_image_;
  if (edge_image_.id != kNoImage && edge_image_.id != edge) {
    image = &overlapping_edge_images_.try_emplace(edge);
  }
  image->id = edge;
  if (record != nullptr) {
    image->properties = record->properties;
  } else {
    image->properties = CompactProps{};
  }
}

std::exception_ptr GraphStore::settle_edge_change(std::uint64_t edge) {
  EdgeImage* before = edge_image_.id == edge ? &edge_image_ : overlapping_edge_images_.find(edge);
  if (before == nullptr) return nullptr;
  std::exception_ptr refused = put_back_oversize_edge(edge, before->properties);
  if (const EdgeRecord* record = edges_.find(edge); record != nullptr && !refused) {
    sub_estimate(edge_props_bytes(before->properties));
    add_estimate(edge_props_bytes(record->properties));
  }
  if (before == &edge_image_) {
    edge_image_.id = kNoImage;
  } else {
    overlapping_edge_images_.erase(edge);
  }
  return refused;
}

std::exception_ptr GraphStore::put_back_oversize_node(std::uint64_t node,
                                                      const CompactProps& properties,
                                                      const LabelIds& labels) {
  NodeRecord* record = nodes_.find_for_change(node);
  if (record == nullptr) return nullptr;
  try {
    check_node_fits(node);
    return nullptr;
  } catch (const GraphError&) {
    record->properties = properties;
    record->labels = labels;
    return std::current_exception();
  }
}

std::exception_ptr GraphStore::put_back_oversize_edge(std::uint64_t edge,
                                                      const CompactProps& properties) {
  EdgeRecord* record = edges_.find_for_change(edge);
  if (record == nullptr) return nullptr;
  try {
    check_edge_fits(edge);
    return nullptr;
  } catch (const GraphError&) {
    // A relationship that was compact keeps the empty buffer of a promoted one.
    record->properties = properties;
    return std::current_exception();
  }
}

void GraphStore::unindex_node(std::uint64_t node) {
  note_node_change(node);
  if (events::is_capturing()) {
    if (const NodeRecord* record = find_node(node)) {
      events::push_node_snapshot(node, named_properties(record->properties));
    }
  }
  unindex_node_entries(node);
}

void GraphStore::index_node(std::uint64_t node) {
  const std::exception_ptr refused = settle_node_change(node);
  index_node_entries(node);
  const NodeRecord* record = find_node(node);
  if (record == nullptr) return;
  // An in-place change may have written keys that were never registered.
  register_keys(record->properties);
  if (refused) {
    // Nothing changed after all, so there is no event to report.
    if (events::is_capturing()) events::take_node_snapshot(node);
    std::rethrow_exception(refused);
  }
  if (!events::is_capturing()) return;
  std::optional<NamedProperties> before = events::take_node_snapshot(node);
  if (!before) return;
  for (auto& d : events::diff_properties(*before, named_properties(record->properties))) {
    events::push_change_event(NodePropertyChanged{node, std::move(d.key), std::move(d.old_value),
                                                  std::move(d.new_value)});
  }
}

void GraphStore::unindex_edge(std::uint64_t edge) {
  note_edge_change(edge);
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) return;
  if (events::is_capturing()) {
    events::push_edge_snapshot(edge, named_properties(record->properties));
  }
  unindex_edge_entries(edge, record->type_id);
}

void GraphStore::index_edge(std::uint64_t edge) {
  const std::exception_ptr refused = settle_edge_change(edge);
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) return;
  index_edge_entries(edge);
  register_keys(record->properties);
  if (refused) {
    if (events::is_capturing()) events::take_edge_snapshot(edge);
    std::rethrow_exception(refused);
  }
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
  if (events::is_capturing() || has_secondary_indexes() || has_composite_indexes()) {
    unindex_node(node);
    return;
  }
  note_node_change(node);
  index_node_key(node, key, false);
}

void GraphStore::index_node_property(std::uint64_t node, std::string_view key) {
  if (events::is_capturing() || has_secondary_indexes() || has_composite_indexes()) {
    index_node(node);
    return;
  }
  const std::exception_ptr refused = settle_node_change(node);
  index_node_key(node, key, true);
  if (const NodeRecord* record = find_node(node)) register_keys(record->properties);
  if (refused) std::rethrow_exception(refused);
}

void GraphStore::unindex_edge_property(std::uint64_t edge, std::string_view key) {
  if (events::is_capturing() || has_secondary_indexes() || has_composite_edge_indexes()) {
    unindex_edge(edge);
    return;
  }
  note_edge_change(edge);
  index_edge_key(edge, key, false);
}

void GraphStore::index_edge_property(std::uint64_t edge, std::string_view key) {
  if (events::is_capturing() || has_secondary_indexes() || has_composite_edge_indexes()) {
    index_edge(edge);
    return;
  }
  const std::exception_ptr refused = settle_edge_change(edge);
  index_edge_key(edge, key, true);
  if (const EdgeRecord* record = find_full_edge(edge)) register_keys(record->properties);
  if (refused) std::rethrow_exception(refused);
}

}  // namespace lumivale::core
