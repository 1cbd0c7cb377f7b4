// GraphStore construction, copying, bookkeeping helpers, change sets and the restore primitives
// that undo uses instead of editing the tables by hand.
#include "core/graph/graph_store.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/meta_budget.h"

namespace lumivale::core {

GraphStore::GraphStore() = default;
GraphStore::GraphStore(const GraphStore& other) = default;
GraphStore& GraphStore::operator=(const GraphStore& other) = default;
GraphStore::GraphStore(GraphStore&&) noexcept = default;
GraphStore& GraphStore::operator=(GraphStore&&) noexcept = default;
GraphStore::~GraphStore() = default;

GraphStore GraphStore::assemble(GraphStoreParts parts) {
  GraphStore store;
  store.outgoing_ = std::move(parts.outgoing);
  store.incoming_ = std::move(parts.incoming);
  store.interner_ = std::move(parts.interner);
  for (std::uint32_t i = 0; i < store.interner_.size(); ++i) {
    store.name_table_bytes_ += file_meta_budget().name_bytes(store.interner_.name(i));
  }
  store.nodes_ = std::move(parts.nodes);
  store.edges_ = std::move(parts.edges);
  store.compact_edges_ = std::move(parts.compact_sources);
  for (const auto& [id, edge] : parts.compact_edges) {
    store.compact_edges_.insert_or_assign(id, static_cast<std::uint32_t>(edge.source));
  }
  store.label_nodes_ = std::move(parts.label_nodes);
  store.type_edges_ = std::move(parts.type_edges);
  store.property_key_ids_ = std::move(parts.property_key_ids);
  store.statistics_ = std::move(parts.statistics);
  store.next_node_id_ = parts.next_node_id;
  store.next_edge_id_ = parts.next_edge_id;
  std::uint64_t estimate = 0;
  for (const auto& [id, node] : store.nodes_) {
    estimate += node_bytes(node.labels.size(), node.properties);
    store.next_node_id_ = std::max(store.next_node_id_, id + 1);
  }
  for (const auto& [id, edge] : store.edges_) {
    estimate += kEdgeBytes + edge_props_bytes(edge.properties);
    store.next_edge_id_ = std::max(store.next_edge_id_, id + 1);
  }
  for (const auto& [id, edge] : parts.compact_edges) {
    store.next_edge_id_ = std::max(store.next_edge_id_, id + 1);
  }
  estimate += kEdgeBytes * store.compact_edges_.size();
  store.memory_estimate_ = estimate;
  return store;
}

std::uint32_t GraphStore::intern_name(std::string_view name) {
  // Bulk writes repeat one label or type name; ids never change, so the last answer stays true.
  if (last_interned_ && interner_.name(*last_interned_) == name) return *last_interned_;
  const MetaBudget& budget = file_meta_budget();
  const std::uint64_t grown = name_table_bytes_ + budget.name_bytes(name);
  if (!budget.names_surely_fit(grown) && !interner_.lookup(name)) {
    std::vector<std::string_view> names;
    names.reserve(interner_.size());
    for (std::uint32_t i = 0; i < interner_.size(); ++i) names.push_back(interner_.name(i));
    budget.check_names(names, name);
  }
  const std::uint32_t before = interner_.size();
  const std::uint32_t id = interner_.intern(name);
  if (interner_.size() != before) {
    schema_dirty_ = true;
    name_table_bytes_ = grown;
  }
  last_interned_ = id;
  return id;
}

void GraphStore::truncate_names(std::uint32_t mark) {
  if (mark >= interner_.size()) return;
  interner_.truncate(mark);
  last_interned_.reset();
  schema_dirty_ = true;
  const MetaBudget& budget = file_meta_budget();
  name_table_bytes_ = 0;
  for (std::uint32_t i = 0; i < mark; ++i) name_table_bytes_ += budget.name_bytes(interner_.name(i));
}

const NodeRecord& GraphStore::node_or_throw(std::uint64_t id) const {
  auto* node = nodes_.find(id);
  if (node == nullptr) throw GraphError(GraphError::NodeNotFound{id});
  return *node;
}

NodeRecord& GraphStore::node_for_change(std::uint64_t id) {
  NodeRecord* node = nodes_.find_for_change(id);
  if (node == nullptr) throw GraphError(GraphError::NodeNotFound{id});
  return *node;
}

const NodeRecord* GraphStore::find_node(std::uint64_t id) const { return nodes_.find(id); }

const EdgeRecord* GraphStore::find_full_edge(std::uint64_t id) const { return edges_.find(id); }

std::optional<CompactEdgeRecord> GraphStore::find_compact_edge(std::uint64_t id) const {
  return compact_edges().find(id);
}

std::optional<EdgeRef> GraphStore::find_edge(std::uint64_t id) const {
  if (const EdgeRecord* full = edges_.find(id)) return EdgeRef::borrowed(*full);
  if (const std::optional<CompactEdgeRecord> c = find_compact_edge(id)) {
    return EdgeRef::owned(EdgeRecord{{}, id, c->source, c->target, c->type_id});
  }
  return std::nullopt;
}

void GraphStore::edge_ends_batch(std::span<const std::uint64_t> ids,
                                 std::span<std::optional<EdgeEnds>> out) const {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (const EdgeRecord* full = find_full_edge(ids[i])) {
      out[i] = EdgeEnds{full->source, full->target, full->type_id};
    } else if (const std::optional<CompactEdgeRecord> c = find_compact_edge(ids[i])) {
      out[i] = EdgeEnds{c->source, c->target, c->type_id};
    } else {
      out[i].reset();
    }
  }
}

// Adjacency entries hold 32-bit ids; a larger id would be truncated and mix up lists.
void GraphStore::check_node_id(std::uint64_t id) const {
  if (id > kMaxAdjacencyId) {
    throw GraphError(GraphError::InvalidFormat{"node id " + std::to_string(id) +
                                               " exceeds the largest supported id 4294967295"});
  }
}

void GraphStore::check_edge_id(std::uint64_t id) const {
  if (id > kMaxAdjacencyId) {
    throw GraphError(GraphError::InvalidFormat{"relationship id " + std::to_string(id) +
                                               " exceeds the largest supported id 4294967295"});
  }
}

void GraphStore::advance_node_counter(std::uint64_t id) {
  if (id >= next_node_id_) {
    next_node_id_ = id + 1;
    schema_dirty_ = true;
  }
}

void GraphStore::advance_edge_counter(std::uint64_t id) {
  if (id >= next_edge_id_) {
    next_edge_id_ = id + 1;
    schema_dirty_ = true;
  }
}

void GraphStore::raise_counters(std::uint64_t next_node, std::uint64_t next_edge) {
  if (next_node > next_node_id_) {
    next_node_id_ = next_node;
    schema_dirty_ = true;
  }
  if (next_edge > next_edge_id_) {
    next_edge_id_ = next_edge;
    schema_dirty_ = true;
  }
}

void GraphStore::mark_node_dirty(std::uint64_t id) {
  deleted_nodes_.erase(id);
  dirty_nodes_.insert(id);
}

void GraphStore::mark_edge_dirty(std::uint64_t id) {
  deleted_edges_.erase(id);
  dirty_edges_.insert(id);
}

void GraphStore::mark_node_deleted(std::uint64_t id) {
  dirty_nodes_.erase(id);
  deleted_nodes_.insert(id);
}

void GraphStore::mark_edge_deleted(std::uint64_t id) {
  dirty_edges_.erase(id);
  deleted_edges_.insert(id);
}

void GraphStore::clear_dirty() {
  dirty_nodes_.clear();
  dirty_edges_.clear();
  deleted_nodes_.clear();
  deleted_edges_.clear();
  schema_dirty_ = false;
}

GraphStore::ChangeSets GraphStore::take_changes() {
  ChangeSets out{std::exchange(dirty_nodes_, IdSet()), std::exchange(dirty_edges_, IdSet()),
                 std::exchange(deleted_nodes_, IdSet()), std::exchange(deleted_edges_, IdSet()),
                 schema_dirty_};
  schema_dirty_ = false;
  return out;
}

void GraphStore::install_adjacency(Adjacency outgoing, Adjacency incoming) {
  outgoing_ = std::move(outgoing);
  incoming_ = std::move(incoming);
}

void GraphStore::set_loading_definitions(bool loading) {
  // Store copies share the constraint registry: in-place changes need one of this store's own.
  if (loading && !loading_definitions_) {
    schema_.constraints = std::make_shared<ConstraintRegistry>(*schema_.constraints);
  }
  loading_definitions_ = loading;
}

void GraphStore::set_statistics(std::shared_ptr<const GraphStatistics> statistics) {
  statistics_ = std::move(statistics);
  schema_dirty_ = true;
}

void GraphStore::add_property_key(std::uint32_t key) {
  if (!property_key_ids_.insert(key)) return;
  property_keys_added_.push_back(key);
  schema_dirty_ = true;
}

void GraphStore::forget_property_keys_since(std::size_t mark) {
  if (mark >= property_keys_added_.size()) return;
  for (std::size_t i = mark; i < property_keys_added_.size(); ++i) {
    property_key_ids_.erase(property_keys_added_[i]);
  }
  property_keys_added_.resize(mark);
}

void GraphStore::register_keys(const CompactProps& props) {
  for (std::uint32_t key : props.keys()) {
    add_property_key(key);
  }
}

SortedMemberCache& GraphStore::sorted_cache_of(const MemberSets& sets) {
  return &sets == &label_nodes_ ? sorted_label_nodes_ : sorted_type_edges_;
}

void GraphStore::add_member(MemberSets& sets, std::uint32_t key, std::uint64_t id) {
  sorted_cache_of(sets).forget(key);
  sets[key].insert(id);
}

void GraphStore::remove_member(MemberSets& sets, std::uint32_t key, std::uint64_t id) {
  IdSet* members = sets.find(key);
  if (members == nullptr) return;
  sorted_cache_of(sets).forget(key);
  members->erase(id);
  if (members->empty()) sets.erase(key);
}

NamedProperties GraphStore::named_properties(const CompactProps& props) const {
  NamedProperties out;
  out.reserve(props.count());
  for (auto& [name, value] : props.named_entries(interner_)) {
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

void GraphStore::iter_node_records(FunctionRef<void(NodeRecord)> sink) const {
  for (const auto& [id, record] : nodes_) sink(record);
}

void GraphStore::iter_edge_records(FunctionRef<void(EdgeRecord)> sink) const {
  for (const auto& [id, record] : edges_) sink(record);
  for (const auto& [id, c] : compact_edges())
    sink(EdgeRecord{{}, id, c.source, c.target, c.type_id});
}

void GraphStore::remove_node_record(std::uint64_t id) {
  const NodeRecord* node = nodes_.find(id);
  if (node == nullptr) return;
  for (std::uint32_t label : node->labels) remove_member(label_nodes_, label, id);
  sub_estimate(node_bytes(node->labels.size(), node->properties));
  nodes_.erase(id);
  outgoing_.clear_node(id);
  incoming_.clear_node(id);
  mark_node_deleted(id);
}

bool GraphStore::remove_edge_record(std::uint64_t id) {
  std::uint64_t source, target, size;
  std::uint32_t type;
  if (const EdgeRecord* full = edges_.find(id)) {
    source = full->source;
    target = full->target;
    type = full->type_id;
    size = kEdgeBytes + edge_props_bytes(full->properties);
    unindex_edge_entries(id, type);
    edges_.erase(id);
  } else if (const std::optional<CompactEdgeRecord> c = find_compact_edge(id)) {
    source = c->source;
    target = c->target;
    type = c->type_id;
    size = kEdgeBytes;
    unindex_edge_entries(id, type);
    compact_edges_.erase(id);
  } else {
    return false;
  }
  outgoing_.remove_edge(source, id);
  incoming_.remove_edge(target, id);
  remove_member(type_edges_, type, id);
  sub_estimate(size);
  mark_edge_deleted(id);
  return true;
}

void GraphStore::restore_node(NodeRecord record) {
  const std::uint64_t id = record.id;
  check_node_id(id);
  if (nodes_.contains(id)) {
    unindex_node_entries(id);
    remove_node_record(id);
  }
  advance_node_counter(id);
  register_keys(record.properties);
  for (std::uint32_t label : record.labels) add_member(label_nodes_, label, id);
  add_estimate(node_bytes(record.labels.size(), record.properties));
  nodes_.insert_or_assign(id, std::move(record));
  index_node_entries(id);
  mark_node_dirty(id);
}

void GraphStore::restore_edge(EdgeRecord record, bool compact, std::optional<AdjPositions> at) {
  const std::uint64_t id = record.id;
  if (!nodes_.contains(record.source)) {
    throw GraphError(GraphError::SourceNodeNotFound{record.source});
  }
  if (!nodes_.contains(record.target)) {
    throw GraphError(GraphError::TargetNodeNotFound{record.target});
  }
  check_edge_id(id);
  if (compact && record.properties.count() != 0) {
    throw std::invalid_argument("a compact relationship has no properties");
  }
  remove_edge_record(id);
  advance_edge_counter(id);
  register_keys(record.properties);
  const AdjEntry out{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(record.target),
                     record.type_id};
  const AdjEntry in{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(record.source),
                    record.type_id};
  if (at) {
    outgoing_.insert(record.source, at->out, out);
    incoming_.insert(record.target, at->in, in);
  } else {
    outgoing_.push(record.source, out);
    incoming_.push(record.target, in);
  }
  add_member(type_edges_, record.type_id, id);
  add_estimate(kEdgeBytes + edge_props_bytes(record.properties));
  if (compact) {
    compact_edges_.insert_or_assign(id, static_cast<std::uint32_t>(record.source));
  } else {
    edges_.insert_or_assign(id, std::move(record));
  }
  index_edge_entries(id);
  mark_edge_dirty(id);
}

void GraphStore::restore_node_state(std::uint64_t node, const LabelIds& labels,
                                    CompactProps props) {
  NodeRecord& record = node_for_change(node);
  unindex_node_entries(node);
  for (std::uint32_t label : record.labels) remove_member(label_nodes_, label, node);
  sub_estimate(node_bytes(record.labels.size(), record.properties));
  register_keys(props);
  record.labels = labels;
  record.properties = std::move(props);
  for (std::uint32_t label : record.labels) add_member(label_nodes_, label, node);
  add_estimate(node_bytes(record.labels.size(), record.properties));
  index_node_entries(node);
  mark_node_dirty(node);
}

void GraphStore::restore_edge_properties(std::uint64_t edge, CompactProps props, bool compact) {
  if (!has_edge(edge)) throw GraphError(GraphError::EdgeNotFound{edge});
  if (compact && props.count() != 0) {
    throw std::invalid_argument("a compact relationship has no properties");
  }
  promote_edge(edge);
  EdgeRecord& record = edges_.at_for_change(edge);
  unindex_edge_entries(edge, record.type_id);
  sub_estimate(edge_props_bytes(record.properties));
  if (compact) {
    compact_edges_.insert_or_assign(edge, static_cast<std::uint32_t>(record.source));
    edges_.erase(edge);
  } else {
    register_keys(props);
    add_estimate(edge_props_bytes(props));
    record.properties = std::move(props);
  }
  index_edge_entries(edge);
  mark_edge_dirty(edge);
}

void GraphStore::erase_node(std::uint64_t node) {
  node_or_throw(node);
  if (outgoing_.count(node) != 0 || incoming_.count(node) != 0) {
    throw GraphError(GraphError::NodeHasEdges{node});
  }
  unindex_node_entries(node);
  remove_node_record(node);
}

void GraphStore::erase_edge(std::uint64_t edge) {
  if (!remove_edge_record(edge)) throw GraphError(GraphError::EdgeNotFound{edge});
}

}  // namespace lumivale::core
