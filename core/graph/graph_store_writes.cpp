// The store's own writes. Every check precedes the first change (add_label interns its name
// first); each write keeps tables, lists, memberships, counters, the memory estimate, the change
// sets and the indexes right, and records its change event.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/meta_budget.h"

namespace lumivale::core {
namespace {

// Refuses a map that cannot be stored before any name is interned.
void check_property_count(const PropertyMap& props) {
  if (props.size() > kMaxPropertyEntries) {
    throw GraphError(
        GraphError::Serialization{"a node or relationship holds at most 65535 properties"});
  }
  for (const auto& [name, value] : props) compact_props::check_encodable(value);
}

AdjEntry entry(std::uint64_t edge, std::uint64_t neighbor, std::uint32_t type) {
  return {static_cast<std::uint32_t>(edge), static_cast<std::uint32_t>(neighbor), type};
}

[[noreturn]] void rethrow_naming(const GraphError& e, std::string element) {
  const auto* p = e.get_if<GraphError::RecordTooLarge>();
  if (p == nullptr || !p->element.empty()) throw e;
  throw GraphError(GraphError::RecordTooLarge{p->size, p->capacity, std::move(element)});
}

// A refused write holds none of the names or property keys it met: this notes the name table
// and the key set before the write, and its end returns them to that when the write throws past it.
// Callers that skip a refused item and go on (bulk loads, a statement that catches the store's
// refusal) then leave no trace of it in the table.
class NamesBefore {
 public:
  explicit NamesBefore(GraphStore& store)
      : store_(store),
        names_(store.names_mark()),
        keys_(store.property_keys_mark()),
        unwinding_(std::uncaught_exceptions()) {}
  // A write that throws past its guard takes back what it interned.
  ~NamesBefore() {
    if (std::uncaught_exceptions() <= unwinding_) return;
    store_.forget_property_keys_since(keys_);
    store_.truncate_names(names_);
  }
  NamesBefore(const NamesBefore&) = delete;
  NamesBefore& operator=(const NamesBefore&) = delete;

 private:
  GraphStore& store_;
  std::uint32_t names_;
  std::size_t keys_;
  int unwinding_;
};

}  // namespace

void GraphStore::check_node_record(std::uint64_t id, std::span<const std::uint32_t> labels,
                                   const CompactProps& properties) const {
  try {
    file_meta_budget().check_node_record(id, labels, properties.bytes(), properties.count());
  } catch (const GraphError& e) {
    std::string element = "node " + std::to_string(id);
    for (std::uint32_t label : labels) element += " :" + std::string(interner_.name(label));
    rethrow_naming(e, element + largest_properties(interner_, properties));
  }
}

void GraphStore::check_edge_record(std::uint64_t id, std::uint32_t type_id, std::uint64_t source,
                                   std::uint64_t target, const CompactProps& properties) const {
  try {
    file_meta_budget().check_edge_record(id, type_id, source, target, properties.bytes(),
                                         properties.count());
  } catch (const GraphError& e) {
    rethrow_naming(e, "relationship " + std::to_string(id) + " :" +
                          std::string(interner_.name(type_id)) +
                          largest_properties(interner_, properties));
  }
}

CompactProps GraphStore::build_properties(PropertyMap props) {
  // Counts and values are checked before the first name is interned.
  return CompactProps::from_map(props, [this](std::string_view name) {
    const std::uint32_t key = intern_name(name);
    add_property_key(key);
    return key;
  });
}

void GraphStore::insert_node(std::uint64_t id, const std::vector<std::string>& labels,
                             PropertyMap props) {
  const NamesBefore names(*this);
  check_node_id(id);
  check_property_count(props);
  // A repeated label would leave the membership set and the label list disagreeing once one
  // copy is removed, so only the first occurrence counts.
  LabelIds label_ids;
  for (const std::string& name : labels) {
    const std::uint32_t label = intern_name(name);
    if (std::find(label_ids.begin(), label_ids.end(), label) == label_ids.end()) {
      label_ids.push_back(label);
    }
  }
  place_node(id, std::move(label_ids), build_properties(std::move(props)));
}

void GraphStore::place_node(std::uint64_t id, LabelIds label_ids, CompactProps properties) {
  // A record that would not fit a page of the database file could never be saved.
  check_node_record(id, std::span(label_ids.data(), label_ids.size()), properties);
  // Ids at or above the counter were never inserted.
  if (id < next_node_id_ && nodes_.contains(id)) {
    // Replayed or reloaded ids: the replaced record's memberships and index entries go first.
    unindex_node_entries(id);
    const NodeRecord& old = nodes_.at(id);
    for (std::uint32_t label : old.labels) remove_member(label_nodes_, label, id);
    sub_estimate(node_bytes(old.labels.size(), old.properties));
  }
  advance_node_counter(id);
  for (std::uint32_t label : label_ids) add_member(label_nodes_, label, id);
  add_estimate(node_bytes(label_ids.size(), properties));
  nodes_.insert_or_assign(id, NodeRecord{std::move(properties), id, std::move(label_ids)});
  index_node_entries(id);
  mark_node_dirty(id);
}

void GraphStore::insert_edge(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                             std::string_view type, PropertyMap props) {
  const NamesBefore names(*this);
  if (!nodes_.contains(source)) throw GraphError(GraphError::SourceNodeNotFound{source});
  if (!nodes_.contains(target)) throw GraphError(GraphError::TargetNodeNotFound{target});
  check_edge_id(id);
  check_property_count(props);
  const std::uint32_t type_id = intern_name(type);
  place_edge(id, source, target, type_id, build_properties(std::move(props)));
}

void GraphStore::place_edge(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                            std::uint32_t type_id, CompactProps properties) {
  check_edge_record(id, type_id, source, target, properties);
  // An id already present loses its adjacency entries, membership and index entries first.
  if (id < next_edge_id_) remove_edge_record(id);
  advance_edge_counter(id);
  const std::uint64_t size = kEdgeBytes + edge_props_bytes(properties);
  if (properties.count() > 0) {
    edges_.insert_or_assign(id, EdgeRecord{std::move(properties), id, source, target, type_id});
  } else {
    compact_edges_.insert_or_assign(id, static_cast<std::uint32_t>(source));
  }
  outgoing_.push(source, entry(id, target, type_id));
  incoming_.push(target, entry(id, source, type_id));
  add_member(type_edges_, type_id, id);
  index_edge_entries(id);
  add_estimate(size);
  mark_edge_dirty(id);
}

void GraphStore::promote_edge(std::uint64_t id) {
  const std::optional<CompactEdgeRecord> found = find_compact_edge(id);
  if (!found) return;
  const CompactEdgeRecord c = *found;
  compact_edges_.erase(id);
  edges_.insert_or_assign(id, EdgeRecord{{}, id, c.source, c.target, c.type_id});
  mark_edge_dirty(id);
}

void GraphStore::delete_node(std::uint64_t node) {
  const NodeRecord& record = node_or_throw(node);
  if (outgoing_.count(node) != 0 || incoming_.count(node) != 0) {
    throw GraphError(GraphError::NodeHasEdges{node});
  }
  if (events::is_capturing()) {
    NodeDeleted event{node, {}, named_properties(record.properties)};
    for (std::uint32_t label : record.labels) event.labels.emplace_back(interner_.name(label));
    events::push_change_event(std::move(event));
  }
  unindex_node_entries(node);
  remove_node_record(node);
}

void GraphStore::delete_edge(std::uint64_t edge) {
  if (events::is_capturing()) {
    if (const EdgeRecord* full = find_full_edge(edge)) {
      events::push_change_event(EdgeDeleted{edge, full->source, full->target,
                                            std::string(interner_.name(full->type_id)),
                                            named_properties(full->properties)});
    } else if (const std::optional<CompactEdgeRecord> c = find_compact_edge(edge)) {
      events::push_change_event(
          EdgeDeleted{edge, c->source, c->target, std::string(interner_.name(c->type_id)), {}});
    }
  }
  if (!remove_edge_record(edge)) throw GraphError(GraphError::EdgeNotFound{edge});
}

void GraphStore::detach_delete_node(std::uint64_t node) {
  node_or_throw(node);
  IdList ids;
  for (const AdjEntry& e : outgoing_.slice(node)) ids.push_back(e.edge_id);
  for (const AdjEntry& e : incoming_.slice(node)) ids.push_back(e.edge_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint64_t edge : ids) {
    try {
      delete_edge(edge);
    } catch (const GraphError&) {
      // A relationship already gone does not stop the node's deletion.
    }
  }
  delete_node(node);
}

void GraphStore::set_node_properties(std::uint64_t node, PropertyMap props) {
  const NamesBefore names(*this);
  NodeRecord& record = node_for_change(node);
  // Built before the node leaves its indexes, so a refused map leaves the indexes intact.
  CompactProps properties = build_properties(std::move(props));
  check_node_record(node, std::span(record.labels.data(), record.labels.size()), properties);
  unindex_node_entries(node);
  sub_estimate(node_props_bytes(record.properties));
  add_estimate(node_props_bytes(properties));
  record.properties = std::move(properties);
  index_node_entries(node);
  mark_node_dirty(node);
}

void GraphStore::set_edge_properties(std::uint64_t edge, PropertyMap props) {
  const NamesBefore names(*this);
  if (!has_edge(edge)) throw GraphError(GraphError::EdgeNotFound{edge});
  CompactProps properties = build_properties(std::move(props));
  const std::optional<CompactEdgeRecord> compact_record = find_compact_edge(edge);
  const bool compact = compact_record.has_value();
  const std::uint32_t type_id = compact ? compact_record->type_id : edges_.at(edge).type_id;
  {
    const std::uint64_t source = compact ? compact_record->source : edges_.at(edge).source;
    const std::uint64_t target = compact ? compact_record->target : edges_.at(edge).target;
    check_edge_record(edge, type_id, source, target, properties);
  }
  unindex_edge_entries(edge, type_id);
  if (compact && properties.count() == 0) {
    // An empty map keeps a property-less relationship compact.
    index_edge_entries(edge);
    return;
  }
  promote_edge(edge);
  EdgeRecord& record = edges_.at_for_change(edge);
  sub_estimate(edge_props_bytes(record.properties));
  add_estimate(edge_props_bytes(properties));
  record.properties = std::move(properties);
  index_edge_entries(edge);
  mark_edge_dirty(edge);
}

void GraphStore::add_label(std::uint64_t node, std::string_view label) {
  const NamesBefore names(*this);
  const std::uint32_t label_id = intern_name(label);
  NodeRecord& record = node_for_change(node);
  if (std::find(record.labels.begin(), record.labels.end(), label_id) != record.labels.end()) {
    throw GraphError(GraphError::DuplicateLabel{node, std::string(label)});
  }
  {
    LabelIds grown = record.labels;
    grown.push_back(label_id);
    check_node_record(node, std::span(grown.data(), grown.size()), record.properties);
  }
  // Text, point, full-text and vector indexes select nodes by label: take the node out of them
  // before the change and put it back after, so none goes stale.
  const bool secondary = has_secondary_indexes();
  if (secondary) unindex_node_secondary(node);
  record.labels.push_back(label_id);
  add_member(label_nodes_, label_id, node);
  index_node_label_entries(node, label_id);
  if (secondary) index_node_secondary(node);
  add_estimate(kLabelBytes);
  mark_node_dirty(node);
  if (events::is_capturing()) events::push_change_event(LabelAdded{node, std::string(label)});
}

void GraphStore::remove_label(std::uint64_t node, std::string_view label) {
  const std::optional<std::uint32_t> label_id = interner_.lookup(label);
  if (!label_id) throw GraphError(GraphError::LabelNotFound{node, std::string(label)});
  NodeRecord& record = node_for_change(node);
  auto it = std::find(record.labels.begin(), record.labels.end(), *label_id);
  if (it == record.labels.end()) {
    throw GraphError(GraphError::LabelNotFound{node, std::string(label)});
  }
  const bool secondary = has_secondary_indexes();
  if (secondary) unindex_node_secondary(node);
  unindex_node_label_entries(node, *label_id);
  record.labels.erase(it);
  remove_member(label_nodes_, *label_id, node);
  if (secondary) index_node_secondary(node);
  sub_estimate(kLabelBytes);
  mark_node_dirty(node);
  if (events::is_capturing()) events::push_change_event(LabelRemoved{node, std::string(label)});
}

NodeRecord& GraphStore::node_mut(std::uint64_t node) {
  NodeRecord& record = node_for_change(node);
  mark_node_dirty(node);
  return record;
}

EdgeRecord& GraphStore::edge_mut(std::uint64_t edge) {
  promote_edge(edge);
  EdgeRecord* record = edges_.find_for_change(edge);
  if (record == nullptr) throw GraphError(GraphError::EdgeNotFound{edge});
  mark_edge_dirty(edge);
  return *record;
}

void GraphStore::check_node_fits(std::uint64_t node) const {
  const NodeRecord* record = find_node(node);
  if (record == nullptr) return;
  check_node_record(node, std::span(record->labels.data(), record->labels.size()),
                    record->properties);
}

void GraphStore::check_edge_fits(std::uint64_t edge) const {
  // A compact relationship has no properties and always fits.
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) return;
  check_edge_record(edge, record->type_id, record->source, record->target, record->properties);
}

std::uint64_t GraphStore::create_node(const std::vector<std::string>& labels, PropertyMap props) {
  const std::uint64_t id = next_node_id_;
  insert_node(id, labels, std::move(props));
  if (events::is_capturing()) events::push_change_event(NodeCreated{id});
  return id;
}

std::uint64_t GraphStore::create_edge(std::uint64_t source, std::uint64_t target,
                                      std::string_view type, PropertyMap props) {
  const std::uint64_t id = next_edge_id_;
  insert_edge(id, source, target, type, std::move(props));
  if (events::is_capturing()) events::push_change_event(EdgeCreated{id});
  return id;
}

std::uint64_t GraphStore::create_node_encoded(std::span<const std::uint32_t> label_ids,
                                              CompactProps props) {
  const NamesBefore names(*this);
  const std::uint64_t id = next_node_id_;
  check_node_id(id);
  LabelIds labels;
  if (label_ids.size() == 1) {
    labels.assign(label_ids.begin(), label_ids.end());
  } else {
    for (std::uint32_t label : label_ids) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
  }
  for (std::uint32_t key : props.keys()) add_property_key(key);
  place_node(id, std::move(labels), std::move(props));
  if (events::is_capturing()) events::push_change_event(NodeCreated{id});
  return id;
}

std::uint64_t GraphStore::create_edge_encoded(std::uint64_t source, std::uint64_t target,
                                              std::uint32_t type_id, CompactProps props) {
  const NamesBefore names(*this);
  if (!nodes_.contains(source)) throw GraphError(GraphError::SourceNodeNotFound{source});
  if (!nodes_.contains(target)) throw GraphError(GraphError::TargetNodeNotFound{target});
  const std::uint64_t id = next_edge_id_;
  check_edge_id(id);
  for (std::uint32_t key : props.keys()) add_property_key(key);
  place_edge(id, source, target, type_id, std::move(props));
  if (events::is_capturing()) events::push_change_event(EdgeCreated{id});
  return id;
}

void GraphStore::create_node_with_id(std::uint64_t id, const std::vector<std::string>& labels,
                                     PropertyMap props) {
  insert_node(id, labels, std::move(props));
}

void GraphStore::create_edge_with_id(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                                     std::string_view type, PropertyMap props) {
  insert_edge(id, source, target, type, std::move(props));
}

std::uint32_t GraphStore::intern_property_key(std::string_view name) {
  const std::uint32_t key = intern_name(name);
  add_property_key(key);
  return key;
}

}  // namespace lumivale::core
