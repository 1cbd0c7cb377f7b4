#include "core/tx/read_tx.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "core/graph/composite_key.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_key.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/spatial/point_geometry.h"
#include "core/graph/spatial/point_index.h"
#include "core/interner.h"
#include "core/tx/shared_graph.h"
#include "core/tx/version_chain.h"

namespace lumivale::core {
namespace {

bool contains_label(const LabelIds& labels, std::uint32_t label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The key a property index takes from a record: the value of its one property, or for a
// composite index (names joined by the separator) the encoded values of all its components.
// Names are resolved once per seek.
class IndexedKeyReader {
 public:
  IndexedKeyReader(const Interner& interner, std::string_view property) {
    if (is_composite_name(property)) {
      composite_ = true;
      components_ = resolve_components(interner, property);
    } else {
      key_id_ = interner.lookup(property);
    }
  }
  std::optional<IndexKey> read(const CompactProps& props) const {
    if (composite_) return components_ ? composite_key(props, *components_) : std::nullopt;
    if (!key_id_) return std::nullopt;
    const std::optional<PropertyValue> value = props.get(*key_id_);
    if (!value) return std::nullopt;
    return IndexKey::from_property_value(*value);
  }
  // Whether the record holds a key that `admits` accepts.
  bool admitted(const CompactProps& props, FunctionRef<bool(const IndexKey&)> admits) const {
    const std::optional<IndexKey> key = read(props);
    return key && admits(*key);
  }

 private:
  bool composite_ = false;
  std::optional<std::uint32_t> key_id_;
  std::optional<std::vector<std::uint32_t>> components_;
};

bool within(const IndexKey& key, const IndexBound& lower, const IndexBound& upper) {
  using Kind = IndexBound::Kind;
  if (lower.kind == Kind::Included && key < *lower.key) return false;
  if (lower.kind == Kind::Excluded && key <= *lower.key) return false;
  if (upper.kind == Kind::Included && key > *upper.key) return false;
  if (upper.kind == Kind::Excluded && key >= *upper.key) return false;
  return true;
}

void check_area(std::size_t rows, std::size_t cols, std::size_t size, const char* what) {
  if (size < rows * cols) throw std::out_of_range(std::string(what) + ": output area too short");
}

}  // namespace

ReadTx::ReadTx(ReadTx&& other) noexcept
    : LockedReadView(std::move(other)),
      start_(other.start_),
      snapshot_(other.snapshot_),
      slot_(other.slot_),
      companion_(std::move(other.companion_)) {}

ReadTx::~ReadTx() {
  if (shared_ != nullptr) shared_->reader_slots().release(slot_);
}

// ---- Helpers ------------------------------------------------------------------------------------

std::optional<NodeRecord> ReadTx::node_at(std::uint64_t id) const {
  const NodeRecord* now = store().find_node(id);
  const VersionRecord* chain = node_chain(id);
  if (current(chain)) return now ? std::optional<NodeRecord>(*now) : std::nullopt;
  if (!exists_at(now != nullptr, chain, snapshot_)) return std::nullopt;
  NodeRecord node = now ? *now : NodeRecord{};
  node.id = id;
  rewind_node(node, chain, snapshot_);
  return node;
}

std::optional<EdgeRecord> ReadTx::edge_at(std::uint64_t id) const {
  const GraphStore& g = store();
  const VersionRecord* chain = edge_chain(id);
  const bool in_store = g.has_edge(id);
  const bool settled = current(chain);
  if (settled ? !in_store : !exists_at(in_store, chain, snapshot_)) return std::nullopt;
  EdgeRecord edge = in_store ? g.get_edge(id).to_owned() : EdgeRecord{};
  edge.id = id;
  if (!settled) rewind_edge(edge, chain, snapshot_);
  return edge;
}

bool ReadTx::node_exists_at(std::uint64_t id) const {
  const VersionRecord* chain = node_chain(id);
  const bool in_store = store().has_node(id);
  return chain == nullptr ? in_store : exists_at(in_store, chain, snapshot_);
}

void ReadTx::require_node_at(std::uint64_t id) const {
  if (!node_exists_at(id)) throw GraphError(GraphError::NodeNotFound{id});
}

template <class Admit, class Visit>
void ReadTx::walk_at(std::uint64_t node, Direction dir, Admit&& admit, Visit&& visit) const {
  const GraphStore& g = store();
  if (g.has_node(node)) {
    g.walk(node, dir, admit, [&](const AdjEntry& e, bool outgoing) {
      const VersionRecord* chain = edge_chain(e.edge_id);
      if (chain != nullptr && !exists_at(true, chain, snapshot_)) return;
      const std::uint64_t neighbor = e.neighbor_id;
      visit(std::uint64_t{e.edge_id}, neighbor, outgoing ? node : neighbor,
            outgoing ? neighbor : node, e.type_id);
    });
  }
  // Relationships deleted after the snapshot, oldest deletion first: outgoing, then incoming.
  const VersionRecord* chain = node_chain(node);
  if (chain == nullptr) return;
  std::vector<std::uint64_t> detached = detached_edges(chain, snapshot_);
  if (detached.empty()) return;
  std::reverse(detached.begin(), detached.end());
  std::vector<EdgeRecord> edges;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t id : detached) {
    if (g.has_edge(id) || !seen.insert(id).second) continue;
    if (std::optional<EdgeRecord> edge = edge_at(id)) edges.push_back(std::move(*edge));
  }
  if (reads_outgoing(dir)) {
    for (const EdgeRecord& e : edges) {
      if (e.source == node && admit(e.type_id))
        visit(e.id, e.target, e.source, e.target, e.type_id);
    }
  }
  if (reads_incoming(dir)) {
    for (const EdgeRecord& e : edges) {
      if (e.target == node && admit(e.type_id))
        visit(e.id, e.source, e.source, e.target, e.type_id);
    }
  }
}

template <class Visit>
void ReadTx::walk_named(std::uint64_t node, Direction dir, std::optional<std::string_view> type,
                        Visit&& visit) const {
  if (!type) {
    walk_at(
        node, dir, [](std::uint32_t) { return true; }, visit);
    return;
  }
  const std::optional<std::uint32_t> type_id = store().interner().lookup(*type);
  if (!type_id) return;
  walk_at(
      node, dir, [&](std::uint32_t t) { return t == *type_id; }, visit);
}

template <class Visit>
void ReadTx::walk_set(std::uint64_t node, Direction dir, const TypeIdSet* types,
                      Visit&& visit) const {
  if (types == nullptr) {
    walk_at(
        node, dir, [](std::uint32_t) { return true; }, visit);
  } else if (!types->empty()) {
    walk_at(
        node, dir, [&](std::uint32_t t) { return types->contains(t); }, visit);
  }
}

// ---- Lookups ------------------------------------------------------------------------------------

EdgeEnds ReadTx::edge_ends(std::uint64_t id) const {
  auto in = enter();
  const VersionRecord* chain = edge_chain(id);
  const bool in_store = store().has_edge(id);
  // The ends never change: a relationship the store still holds answers from there once it
  // existed at the snapshot; one deleted since is rebuilt from its history.
  if (in_store && (chain == nullptr || exists_at(in_store, chain, snapshot_)))
    return store().edge_ends(id);
  std::optional<EdgeRecord> edge = edge_at(id);
  if (!edge) throw GraphError(GraphError::EdgeNotFound{id});
  return {edge->source, edge->target, edge->type_id};
}

void ReadTx::edge_ends_batch(std::span<const std::uint64_t> ids,
                             std::span<std::optional<EdgeEnds>> out) const {
  auto in = enter();
  if (!versioned()) return store().edge_ends_batch(ids, out);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t id = ids[i];
    const VersionRecord* chain = edge_chain(id);
    const bool in_store = store().has_edge(id);
    if (in_store && (chain == nullptr || exists_at(in_store, chain, snapshot_))) {
      out[i] = store().edge_ends(id);
    } else if (std::optional<EdgeRecord> edge = edge_at(id)) {
      out[i] = EdgeEnds{edge->source, edge->target, edge->type_id};
    } else {
      out[i].reset();
    }
  }
}

NodeRef ReadTx::get_node(std::uint64_t id) const {
  auto in = enter();
  if (current(node_chain(id))) return NodeRef::owned(store().get_node(id).to_owned());
  std::optional<NodeRecord> node = node_at(id);
  if (!node) throw GraphError(GraphError::NodeNotFound{id});
  return NodeRef::owned(std::move(*node));
}

EdgeRef ReadTx::get_edge(std::uint64_t id) const {
  auto in = enter();
  if (current(edge_chain(id))) return EdgeRef::owned(store().get_edge(id).to_owned());
  std::optional<EdgeRecord> edge = edge_at(id);
  if (!edge) throw GraphError(GraphError::EdgeNotFound{id});
  return EdgeRef::owned(std::move(*edge));
}

std::optional<NodeRecord> ReadTx::node_record(std::uint64_t id) const {
  auto in = enter();
  return node_at(id);
}

std::optional<EdgeRecord> ReadTx::edge_record(std::uint64_t id) const {
  auto in = enter();
  return edge_at(id);
}

bool ReadTx::has_node(std::uint64_t id) const {
  auto in = enter();
  return node_exists_at(id);
}

bool ReadTx::has_label(std::uint64_t node, std::uint32_t label_id) const {
  auto in = enter();
  if (current(node_chain(node))) return store().has_label(node, label_id);
  const std::optional<NodeRecord> record = node_at(node);
  return record && contains_label(record->labels, label_id);
}

// ---- Counts and listings ------------------------------------------------------------------------

namespace {

// The number of entities a snapshot sees, from the store's `total` and the versions in play
// alone: an entity with records of its own counts as the snapshot sees it in place of what the
// total counted for it; the other ids of a run whose creation the snapshot does not see are
// taken off where the store still holds them (the writer may have deleted some of its own
// without a record). Only the ids created after the snapshot are walked, never the store's.
template <class InStore>
std::uint64_t count_at(std::uint64_t total, const VersionMap& versions, const CreatedRuns& runs,
                       std::uint64_t snapshot, InStore&& in_store) {
  std::int64_t count = static_cast<std::int64_t>(total);
  for (const auto& [id, head] : versions) {
    const bool now = in_store(id);
    count += static_cast<int>(exists_at(now, head, snapshot)) - static_cast<int>(now);
  }
  for (const GraphStore::CreatedRun& run : runs) {
    if (!run.record->hidden_from(snapshot)) continue;
    for (std::uint64_t id = run.first; id < run.end; ++id) {
      if (in_store(id) && (versions.empty() || versions.find(id) == nullptr)) --count;
    }
  }
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t ReadTx::node_count() const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.node_count();
  return count_at(g.node_count(), versioned_store().node_versions(), versioned_store().node_runs(),
                  snapshot_, [&](std::uint64_t id) { return g.has_node(id); });
}

std::uint64_t ReadTx::edge_count() const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.edge_count();
  return count_at(g.edge_count(), versioned_store().edge_versions(), versioned_store().edge_runs(),
                  snapshot_, [&](std::uint64_t id) { return g.has_edge(id); });
}

IdList ReadTx::all_node_ids() const {
  auto in = enter();
  const GraphStore& g = store();
  IdList ids = g.all_node_ids();
  if (!versioned()) return ids;
  std::erase_if(ids, [&](std::uint64_t id) {
    const VersionRecord* chain = node_chain(id);
    return chain != nullptr && !exists_at(true, chain, snapshot_);
  });
  IdList gone;  // deleted after the snapshot
  for (const auto& [id, chain] : versioned_store().node_versions()) {
    if (!g.has_node(id) && exists_at(false, chain, snapshot_)) gone.push_back(id);
  }
  std::sort(gone.begin(), gone.end());
  ids.insert(ids.end(), gone.begin(), gone.end());
  return ids;
}

IdList ReadTx::all_edge_ids() const {
  auto in = enter();
  const GraphStore& g = store();
  IdList ids = g.all_edge_ids();
  if (!versioned()) return ids;
  std::erase_if(ids, [&](std::uint64_t id) {
    const VersionRecord* chain = edge_chain(id);
    return chain != nullptr && !exists_at(true, chain, snapshot_);
  });
  IdList gone;
  for (const auto& [id, chain] : versioned_store().edge_versions()) {
    if (!g.has_edge(id) && exists_at(false, chain, snapshot_)) gone.push_back(id);
  }
  std::sort(gone.begin(), gone.end());
  ids.insert(ids.end(), gone.begin(), gone.end());
  return ids;
}

IdList ReadTx::nodes_with_label(std::string_view label) const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.nodes_with_label(label);
  const std::optional<std::uint32_t> label_id = g.interner().lookup(label);
  if (!label_id) return {};
  IdList ids = g.nodes_with_label(label);
  std::erase_if(ids, [&](std::uint64_t id) {
    if (current(node_chain(id))) return false;
    const std::optional<NodeRecord> node = node_at(id);
    return !node || !contains_label(node->labels, *label_id);
  });
  IdList gone;  // deleted, or lost the label, after the snapshot
  for (const auto& [id, chain] : versioned_store().node_versions()) {
    if (g.has_node(id) && g.has_label(id, *label_id)) continue;  // listed above
    const std::optional<NodeRecord> node = node_at(id);
    if (node && contains_label(node->labels, *label_id)) gone.push_back(id);
  }
  std::sort(gone.begin(), gone.end());
  const auto middle = static_cast<std::ptrdiff_t>(ids.size());
  ids.insert(ids.end(), gone.begin(), gone.end());
  std::inplace_merge(ids.begin(), ids.begin() + middle, ids.end());  // keep ascending id order
  return ids;
}

IdList ReadTx::edges_with_type(std::string_view type) const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.edges_with_type(type);
  const std::optional<std::uint32_t> type_id = g.interner().lookup(type);
  if (!type_id) return {};
  IdList ids = g.edges_with_type(type);
  std::erase_if(ids, [&](std::uint64_t id) {
    const VersionRecord* chain = edge_chain(id);
    return chain != nullptr && !exists_at(true, chain, snapshot_);
  });
  IdList gone;  // a relationship keeps its type, so only deleted ones come back
  for (const auto& [id, chain] : versioned_store().edge_versions()) {
    if (g.has_edge(id)) continue;
    const std::optional<EdgeRecord> edge = edge_at(id);
    if (edge && edge->type_id == *type_id) gone.push_back(id);
  }
  std::sort(gone.begin(), gone.end());
  const auto middle = static_cast<std::ptrdiff_t>(ids.size());
  ids.insert(ids.end(), gone.begin(), gone.end());
  std::inplace_merge(ids.begin(), ids.begin() + middle, ids.end());  // keep ascending id order
  return ids;
}

// The lengths of the snapshot's lists, counted without listing them: the store's count, less its
// members the snapshot does not list, plus what the snapshot lists beyond the store's members.
// Only ids with records of their own and those of created runs the snapshot does not see are
// asked about, as the lists ask them.
std::uint64_t ReadTx::node_count_with_label(std::string_view label) const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.node_count_with_label(label);
  const std::optional<std::uint32_t> label_id = g.interner().lookup(label);
  if (!label_id) return 0;
  auto count = static_cast<std::int64_t>(g.node_count_with_label(label));
  const auto labelled_then = [&](std::uint64_t id) {
    const std::optional<NodeRecord> node = node_at(id);
    return node && contains_label(node->labels, *label_id);
  };
  const VersionMap& versions = versioned_store().node_versions();
  for (const auto& [id, chain] : versions) {
    if (g.has_node(id) && g.has_label(id, *label_id)) {
      if (!current(node_chain(id)) && !labelled_then(id)) --count;
    } else if (labelled_then(id)) {
      ++count;
    }
  }
  for (const GraphStore::CreatedRun& run : versioned_store().node_runs()) {
    if (!run.record->hidden_from(snapshot_)) continue;
    for (std::uint64_t id = run.first; id < run.end; ++id) {
      if (!versions.empty() && versions.find(id) != nullptr) continue;  // asked above
      if (g.has_node(id) && g.has_label(id, *label_id) && !current(node_chain(id)) &&
          !labelled_then(id)) {
        --count;
      }
    }
  }
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::uint64_t ReadTx::edge_count_with_type(std::string_view type) const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.edge_count_with_type(type);
  const std::optional<std::uint32_t> type_id = g.interner().lookup(type);
  if (!type_id) return 0;
  auto count = static_cast<std::int64_t>(g.edge_count_with_type(type));
  // A relationship keeps its type: a listed one leaves when the snapshot does not see it, an
  // unlisted one comes back only when deleted since.
  const auto hidden = [&](std::uint64_t id) {
    const VersionRecord* chain = edge_chain(id);
    return chain != nullptr && !exists_at(true, chain, snapshot_);
  };
  const VersionMap& versions = versioned_store().edge_versions();
  for (const auto& [id, chain] : versions) {
    if (g.has_edge(id)) {
      if (g.edge_ends(id).type_id == *type_id && hidden(id)) --count;
    } else if (const std::optional<EdgeRecord> edge = edge_at(id);
               edge && edge->type_id == *type_id) {
      ++count;
    }
  }
  for (const GraphStore::CreatedRun& run : versioned_store().edge_runs()) {
    if (!run.record->hidden_from(snapshot_)) continue;
    for (std::uint64_t id = run.first; id < run.end; ++id) {
      if (!versions.empty() && versions.find(id) != nullptr) continue;
      if (g.has_edge(id) && g.edge_ends(id).type_id == *type_id && hidden(id)) --count;
    }
  }
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

namespace {

std::vector<std::string> names_of_ids(std::vector<std::uint32_t> ids, const Interner& interner) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (std::uint32_t id : ids) {
    if (auto name = interner.try_name(id)) names.emplace_back(*name);
  }
  return names;
}

}  // namespace

std::vector<std::string> ReadTx::labels() const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.labels();
  std::vector<std::uint32_t> held;
  for (const auto& [label, members] : g.label_nodes()) {
    const auto id = static_cast<std::uint32_t>(label);
    // Usually the first member decides: one unchanged since the snapshot carried the label then.
    const bool then = std::any_of(members.begin(), members.end(), [&](std::uint64_t node) {
      const VersionRecord* chain = node_chain(node);
      if (chain == nullptr || !chain->hidden_from(snapshot_)) return true;
      const std::optional<NodeRecord> record = node_at(node);
      return record && contains_label(record->labels, id);
    });
    if (then) held.push_back(id);
  }
  // Labels of nodes deleted, or that lost them, after the snapshot.
  for (const auto& [node, chain] : versioned_store().node_versions()) {
    if (!chain->hidden_from(snapshot_)) continue;
    if (const std::optional<NodeRecord> record = node_at(node)) {
      held.insert(held.end(), record->labels.begin(), record->labels.end());
    }
  }
  return names_of_ids(std::move(held), g.interner());
}

std::vector<std::string> ReadTx::relationship_types() const {
  auto in = enter();
  const GraphStore& g = store();
  if (!versioned()) return g.relationship_types();
  std::vector<std::uint32_t> held;
  for (const auto& [type, members] : g.type_edges()) {
    const bool then = std::any_of(members.begin(), members.end(), [&](std::uint64_t edge) {
      const VersionRecord* chain = edge_chain(edge);
      return chain == nullptr || exists_at(true, chain, snapshot_);
    });
    if (then) held.push_back(static_cast<std::uint32_t>(type));
  }
  // A relationship keeps its type, so only deleted ones add theirs.
  for (const auto& [edge, chain] : versioned_store().edge_versions()) {
    if (!chain->hidden_from(snapshot_) || g.has_edge(edge)) continue;
    if (const std::optional<EdgeRecord> record = edge_at(edge)) held.push_back(record->type_id);
  }
  return names_of_ids(std::move(held), g.interner());
}

std::vector<std::string> ReadTx::property_keys() const {
  auto in = enter();
  const GraphStore& g = store();
  return g.property_keys_before(shared_->key_mark_at(snapshot_, g.property_keys_mark()));
}

// ---- Properties ---------------------------------------------------------------------------------

std::optional<PropertyValue> ReadTx::node_property(std::uint64_t node, std::string_view key) const {
  auto in = enter();
  if (current(node_chain(node))) return store().node_property(node, key);
  const std::optional<NodeRecord> record = node_at(node);
  if (!record) throw GraphError(GraphError::NodeNotFound{node});
  const std::optional<std::uint32_t> key_id = store().interner().lookup(key);
  if (!key_id) return std::nullopt;
  return record->properties.get(*key_id);
}

std::optional<PropertyValue> ReadTx::node_property_by_key(std::uint64_t node,
                                                          std::uint32_t key_id) const {
  auto in = enter();
  if (current(node_chain(node))) return store().node_property_by_key(node, key_id);
  const std::optional<NodeRecord> record = node_at(node);
  if (!record) throw GraphError(GraphError::NodeNotFound{node});
  return record->properties.get(key_id);
}

std::optional<PropertyValue> ReadTx::edge_property(std::uint64_t edge, std::string_view key) const {
  auto in = enter();
  if (current(edge_chain(edge))) return store().edge_property(edge, key);
  const std::optional<EdgeRecord> record = edge_at(edge);
  if (!record) throw GraphError(GraphError::EdgeNotFound{edge});
  const std::optional<std::uint32_t> key_id = store().interner().lookup(key);
  if (!key_id) return std::nullopt;
  return record->properties.get(*key_id);
}

bool ReadTx::edge_without_properties(std::uint64_t edge) const {
  auto in = enter();
  if (current(edge_chain(edge))) return store().edge_without_properties(edge);
  const std::optional<EdgeRecord> record = edge_at(edge);
  if (!record) throw GraphError(GraphError::EdgeNotFound{edge});
  return record->properties.empty();
}

std::optional<PropertyValue> ReadTx::edge_property_by_key(std::uint64_t edge,
                                                          std::uint32_t key_id) const {
  auto in = enter();
  if (current(edge_chain(edge))) return store().edge_property_by_key(edge, key_id);
  const std::optional<EdgeRecord> record = edge_at(edge);
  if (!record) throw GraphError(GraphError::EdgeNotFound{edge});
  return record->properties.get(key_id);
}

void ReadTx::edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                                 std::span<std::optional<PropertyValue>> out,
                                 std::span<std::uint8_t> found) const {
  auto in = enter();
  if (!versioned()) return store().edge_property_batch(edges, key, out, found);
  if (out.size() < edges.size() || found.size() < edges.size()) {
    throw std::out_of_range("edge_property_batch: an output is shorter than the id list");
  }
  const std::optional<std::uint32_t> key_id = store().interner().lookup(key);
  // Runs of relationships unchanged for this snapshot go to the store's batched read; the others
  // are rebuilt at the snapshot one by one.
  std::size_t i = 0;
  while (i < edges.size()) {
    std::size_t end = i;
    while (end < edges.size() && current(edge_chain(edges[end]))) ++end;
    if (end > i) {
      store().edge_property_batch(edges.subspan(i, end - i), key, out.subspan(i, end - i),
                                  found.subspan(i, end - i));
      i = end;
      continue;
    }
    const std::optional<EdgeRecord> record = edge_at(edges[i]);
    found[i] = record ? 1 : 0;
    out[i].reset();
    if (record && key_id) out[i] = record->properties.get(*key_id);
    ++i;
  }
}

void ReadTx::edge_number_batch(std::span<const std::uint32_t> edges, std::uint32_t key_id,
                               double fallback, std::span<double> out) const {
  auto in = enter();
  if (!versioned()) return store().edge_number_batch(edges, key_id, fallback, out);
  if (out.size() < edges.size()) {
    throw std::out_of_range("edge_number_batch: the output is shorter than the id list");
  }
  // Runs of relationships unchanged for this snapshot go to the store's read; the others are
  // rebuilt at the snapshot one by one.
  std::size_t i = 0;
  while (i < edges.size()) {
    std::size_t end = i;
    while (end < edges.size() && current(edge_chain(edges[end]))) ++end;
    if (end > i) {
      store().edge_number_batch(edges.subspan(i, end - i), key_id, fallback,
                                out.subspan(i, end - i));
      i = end;
      continue;
    }
    const std::optional<EdgeRecord> record = edge_at(edges[i]);
    out[i] = record ? number_or(record->properties.get(key_id), fallback) : fallback;
    ++i;
  }
}

void ReadTx::node_properties_batch(std::span<const std::uint64_t> nodes,
                                   std::span<const std::uint32_t> key_ids,
                                   std::span<std::optional<PropertyValue>> out) const {
  auto in = enter();
  if (!versioned()) return store().node_properties_batch(nodes, key_ids, out);
  const std::size_t cols = key_ids.size();
  check_area(nodes.size(), cols, out.size(), "node_properties_batch");
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const auto row = out.subspan(r * cols, cols);
    if (current(node_chain(nodes[r]))) {
      if (const NodeRecord* now = store().find_node(nodes[r])) {
        now->properties.get_many(key_ids, row);
      } else {
        std::fill(row.begin(), row.end(), std::nullopt);
      }
    } else if (const std::optional<NodeRecord> node = node_at(nodes[r])) {
      node->properties.get_many(key_ids, row);
    } else {
      std::fill(row.begin(), row.end(), std::nullopt);
    }
  }
}

void ReadTx::node_property_columns(std::span<const std::uint64_t> nodes,
                                   std::span<const std::uint32_t> key_ids,
                                   std::span<std::int64_t> ints,
                                   std::span<std::uint8_t> present) const {
  auto in = enter();
  if (!versioned()) return store().node_property_columns(nodes, key_ids, ints, present);
  const std::size_t cols = key_ids.size();
  check_area(nodes.size(), cols, ints.size(), "node_property_columns");
  check_area(nodes.size(), cols, present.size(), "node_property_columns");
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const std::size_t at = r * cols;
    if (current(node_chain(nodes[r]))) {
      if (const NodeRecord* now = store().find_node(nodes[r])) {
        now->properties.get_ints(key_ids, ints.subspan(at, cols), present.subspan(at, cols));
      } else {
        std::fill_n(present.begin() + at, cols, std::uint8_t{0});
      }
    } else if (const std::optional<NodeRecord> node = node_at(nodes[r])) {
      node->properties.get_ints(key_ids, ints.subspan(at, cols), present.subspan(at, cols));
    } else {
      std::fill_n(present.begin() + at, cols, std::uint8_t{0});
    }
  }
}

std::shared_ptr<const NodeIntColumn> ReadTx::node_int_column(std::uint32_t key_id) const {
  auto in = enter();
  // The store's column is its current state: this snapshot's only while no versions are kept.
  if (!versioned()) return store().node_int_column(key_id);
  return nullptr;
}

// ---- Walks --------------------------------------------------------------------------------------

IdList ReadTx::neighbor_ids(std::uint64_t node, Direction dir,
                            std::optional<std::string_view> type) const {
  auto in = enter();
  if (!versioned()) return store().neighbor_ids(node, dir, type);
  require_node_at(node);
  IdList out;
  walk_named(node, dir, type,
             [&](std::uint64_t, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
               out.push_back(n);
             });
  return out;
}

IdList ReadTx::incident_edge_ids(std::uint64_t node, Direction dir,
                                 std::optional<std::string_view> type) const {
  auto in = enter();
  if (!versioned()) return store().incident_edge_ids(node, dir, type);
  require_node_at(node);
  IdList out;
  walk_named(node, dir, type,
             [&](std::uint64_t e, std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) {
               out.push_back(e);
             });
  return out;
}

std::vector<AdjacentEdge> ReadTx::adjacent_pairs(std::uint64_t node, Direction dir,
                                                 std::optional<std::string_view> type) const {
  auto in = enter();
  if (!versioned()) return store().adjacent_pairs(node, dir, type);
  require_node_at(node);
  std::vector<AdjacentEdge> out;
  walk_named(node, dir, type,
             [&](std::uint64_t e, std::uint64_t n, std::uint64_t s, std::uint64_t t,
                 std::uint32_t type_id) {
               out.push_back(AdjacentEdge{e, n, s, t, type_id});
             });
  return out;
}

void ReadTx::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                   std::optional<std::uint32_t> type_id,
                                   std::vector<AdjacentEdge>& out) const {
  {
    auto in = enter();
    if (!versioned()) return store().append_adjacent_pairs(node, dir, type_id, out);
  }
  GraphAccess::append_adjacent_pairs(node, dir, type_id, out);  // the snapshot's walk decides
}

void ReadTx::visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                            AdjacencyVisit visit) const {
  auto in = enter();
  if (!versioned()) return store().visit_adjacent(nodes, dir, visit);
  // Node by node at the snapshot, under one entry for the whole batch and into two reused lists
  // (the visitor must not read the graph, as on the store's own walk).
  std::vector<AdjEntry> lists[2];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    require_node_at(nodes[i]);
    for (const Direction side : {kOutgoing, kIncoming}) {
      std::vector<AdjEntry>& list = lists[side];
      list.clear();
      if (side == kOutgoing ? !reads_outgoing(dir) : !reads_incoming(dir)) continue;
      walk_set(nodes[i], side, nullptr,
               [&](std::uint64_t e, std::uint64_t n, std::uint64_t, std::uint64_t,
                   std::uint32_t type_id) {
                 list.push_back({static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(n),
                                 type_id});
               });
    }
    visit(i, lists[kOutgoing], lists[kIncoming]);
  }
}

IdList ReadTx::neighbor_ids_filtered(std::uint64_t node, Direction dir,
                                     const TypeIdSet* types) const {
  auto in = enter();
  if (!versioned()) return store().neighbor_ids_filtered(node, dir, types);
  require_node_at(node);
  IdList out;
  walk_set(node, dir, types,
           [&](std::uint64_t, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
             out.push_back(n);
           });
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadTx::adjacent_pairs_filtered(
    std::uint64_t node, Direction dir, const TypeIdSet* types) const {
  auto in = enter();
  if (!versioned()) return store().adjacent_pairs_filtered(node, dir, types);
  require_node_at(node);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  walk_set(node, dir, types,
           [&](std::uint64_t e, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
             out.emplace_back(e, n);
           });
  return out;
}

IdList ReadTx::edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                             const TypeIdSet* types) const {
  auto in = enter();
  if (!versioned()) return store().edges_between(a, b, dir, types);
  require_node_at(a);
  IdList out;
  walk_set(a, dir, types,
           [&](std::uint64_t e, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
             if (n == b) out.push_back(e);
           });
  return out;
}

void ReadTx::for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                               FunctionRef<void(std::uint64_t)> visit) const {
  auto in = enter();
  if (!versioned()) return store().for_each_neighbor(node, dir, types, visit);
  require_node_at(node);
  walk_set(node, dir, types,
           [&](std::uint64_t, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
             visit(n);
           });
}

void ReadTx::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                             const TypeIdSet* types, NodeIdSet& out) const {
  auto in = enter();
  for (std::uint64_t node : nodes) {
    require_node_at(node);
    walk_set(node, dir, types,
             [&](std::uint64_t, std::uint64_t n, std::uint64_t, std::uint64_t, std::uint32_t) {
               out.insert(n);
             });
  }
}

std::uint64_t ReadTx::degree(std::uint64_t node, Direction dir) const {
  auto in = enter();
  if (!versioned()) return store().degree(node, dir);
  require_node_at(node);
  std::uint64_t n = 0;
  walk_at(
      node, dir, [](std::uint32_t) { return true; },
      [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) { ++n; });
  return n;
}

// ---- Index seeks
// ----------------------------------------------------------------------------------

std::optional<IdList> ReadTx::node_postings_at(std::optional<IdList> ids, std::string_view label,
                                               std::string_view property,
                                               FunctionRef<bool(const IndexKey&)> admits) const {
  if (!ids || !versioned()) return ids;
  const GraphStore& g = store();
  const std::optional<std::uint32_t> label_id = g.interner().lookup(label);
  const IndexedKeyReader key(g.interner(), property);
  const auto matches = [&](const NodeRecord& node) {
    return label_id && contains_label(node.labels, *label_id) &&
           key.admitted(node.properties, admits);
  };
  return postings_at(
      std::move(*ids), versioned_store().node_versions(),
      [&](std::uint64_t id) { return node_chain(id) != nullptr; },
      [&](std::uint64_t id) {
        const std::optional<NodeRecord> node = node_at(id);
        return node && matches(*node);
      });
}

IdList ReadTx::postings_at(IdList ids, const VersionMap& versions,
                           FunctionRef<bool(std::uint64_t)> has_chain,
                           FunctionRef<bool(std::uint64_t)> matched_then) const {
  const std::unordered_set<std::uint64_t> listed(ids.begin(), ids.end());
  std::erase_if(ids, [&](std::uint64_t id) { return has_chain(id) && !matched_then(id); });
  IdList gone;  // matched at the snapshot, changed or deleted since
  for (const auto& [id, chain] : versions) {
    if (!listed.contains(id) && matched_then(id)) gone.push_back(id);
  }
  std::sort(gone.begin(), gone.end());
  ids.insert(ids.end(), gone.begin(), gone.end());
  return ids;
}

std::optional<SeekIds> ReadTx::index_seek(std::string_view label, std::string_view property,
                                          const IndexKey& value) const {
  auto in = enter();
  std::optional<SeekIds> ids = store().index_seek(label, property, value);
  if (!ids || !versioned()) return ids;
  return node_postings_at(std::move(ids), label, property,
                          [&](const IndexKey& key) { return key == value; });
}

std::optional<IntIndexGroups> ReadTx::int_index_groups(std::string_view label,
                                                       std::string_view property,
                                                       IntIndexGroups::Detail detail) const {
  auto in = enter();
  // The index holds the current state: it answers for the snapshot only while nothing changed.
  if (versioned()) return std::nullopt;
  return store().int_index_groups(label, property, detail);
}

std::optional<IdList> ReadTx::index_range_seek(std::string_view label, std::string_view property,
                                               IndexBound lower, IndexBound upper) const {
  auto in = enter();
  return node_postings_at(store().index_range_seek(label, property, lower, upper), label, property,
                          [&](const IndexKey& key) { return within(key, lower, upper); });
}

std::optional<std::uint64_t> ReadTx::index_range_count(std::string_view label,
                                                       std::string_view property, IndexBound lower,
                                                       IndexBound upper,
                                                       std::uint64_t enough) const {
  auto in = enter();
  return store().index_range_count(label, property, std::move(lower), std::move(upper), enough);
}

std::optional<IdList> ReadTx::edge_index_seek(std::string_view type, std::string_view property,
                                              const IndexKey& value) const {
  auto in = enter();
  const GraphStore& g = store();
  std::optional<IdList> ids = g.edge_index_seek(type, property, value);
  if (!ids || !versioned()) return ids;
  const std::optional<std::uint32_t> type_id = g.interner().lookup(type);
  const IndexedKeyReader key(g.interner(), property);
  const auto admits = [&](const IndexKey& k) { return k == value; };
  return postings_at(
      std::move(*ids), versioned_store().edge_versions(),
      [&](std::uint64_t id) { return edge_chain(id) != nullptr; },
      [&](std::uint64_t id) {
        const std::optional<EdgeRecord> edge = edge_at(id);
        return edge && type_id && edge->type_id == *type_id &&
               key.admitted(edge->properties, admits);
      });
}

// ---- Secondary searches -------------------------------------------------------------------------

bool ReadTx::same_entry_at(std::uint64_t node, std::span<const std::uint32_t> labels,
                           std::span<const std::uint32_t> properties) const {
  if (current(node_chain(node))) return true;  // unchanged since the snapshot
  const NodeRecord* now = store().find_node(node);
  const std::optional<NodeRecord> then = node_at(node);
  if (now == nullptr || !then) return false;
  if (std::none_of(labels.begin(), labels.end(),
                   [&](std::uint32_t label) { return contains_label(then->labels, label); })) {
    return false;
  }
  return std::all_of(properties.begin(), properties.end(), [&](std::uint32_t key) {
    return then->properties.get(key) == now->properties.get(key);
  });
}

namespace {

std::uint64_t answer_id(std::uint64_t id) { return id; }
std::uint64_t answer_id(const std::pair<std::uint64_t, double>& scored) { return scored.first; }

}  // namespace

template <class Answer>
std::optional<Answer> ReadTx::secondary_at(std::optional<Answer> found,
                                           std::span<const std::uint32_t> labels,
                                           std::span<const std::uint32_t> properties) const {
  if (!found || !versioned()) return found;
  std::erase_if(*found, [&](const auto& entry) {
    return !same_entry_at(answer_id(entry), labels, properties);
  });
  return found;
}

template <class Answer>
std::optional<Answer> ReadTx::secondary_at(std::optional<Answer> found, std::string_view label,
                                           std::string_view property) const {
  if (!found || !versioned()) return found;
  const Interner& names = store().interner();
  const std::optional<std::uint32_t> label_id = names.lookup(label);
  const std::optional<std::uint32_t> key_id = names.lookup(property);
  // The index answered, so both names are known.
  if (!label_id || !key_id) return found;
  return secondary_at(std::move(found), std::span(&*label_id, 1), std::span(&*key_id, 1));
}

std::optional<ScoredIds> ReadTx::vector_search(std::string_view name, std::span<const float> query,
                                               std::uint64_t k,
                                               std::optional<std::uint64_t> ef) const {
  auto in = enter();
  const GraphStore& g = store();
  const VectorIndex* index = g.vector_index_map_get(name);
  if (index == nullptr) return std::nullopt;
  const std::uint32_t label = index->label(), property = index->property();
  return secondary_at(g.vector_search(name, query, k, ef), std::span(&label, 1),
                      std::span(&property, 1));
}

std::optional<ScoredIds> ReadTx::fulltext_search(std::string_view name, std::string_view query,
                                                 std::size_t limit) const {
  auto in = enter();
  const GraphStore& g = store();
  const FullTextIndex* index = g.fulltext_index_map_get(name);
  if (index == nullptr) return std::nullopt;
  return secondary_at(g.fulltext_search(name, query, limit), index->labels(), index->properties());
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadTx::label_and_key(
    std::string_view label, std::string_view property) const {
  const Interner& names = store().interner();
  const std::optional<std::uint32_t> label_id = names.lookup(label);
  const std::optional<std::uint32_t> key_id = names.lookup(property);
  if (!label_id || !key_id) return std::nullopt;
  return std::pair{*label_id, *key_id};
}

template <class Answer, class Entry>
void ReadTx::add_changed_matches(Answer& found, std::uint32_t label, std::uint32_t key,
                                 Entry&& entry) const {
  std::optional<std::unordered_set<std::uint64_t>> listed;  // built at the first changed node
  Answer extra;
  for (const auto& [id, chain] : versioned_store().node_versions()) {
    // Every change visible: the node is now as it was then, and the index judged it right.
    if (!chain->hidden_from(snapshot_)) continue;
    const std::optional<NodeRecord> then = node_at(id);
    if (!then || !contains_label(then->labels, label)) continue;
    const std::optional<PropertyValue> value = then->properties.get(key);
    if (!value) continue;
    auto answer = entry(id, *value);
    if (!answer) continue;
    if (!listed) {
      listed.emplace();
      for (const auto& e : found) listed->insert(answer_id(e));
    }
    if (!listed->contains(id)) extra.push_back(std::move(*answer));
  }
  found.insert(found.end(), extra.begin(), extra.end());
}

namespace {

std::optional<IndexedPoint> point_of(const PropertyValue& value) { return point_from_value(value); }

// The distance from `centre` of a stored point of reference system `srid`; none for other values.
std::optional<double> distance_from(const PropertyValue& value, std::int64_t srid, Coord3 centre) {
  const std::optional<IndexedPoint> p = point_of(value);
  if (!p || p->srid != srid) return std::nullopt;
  return point_distance(srid, centre.x, centre.y, centre.z, p->x, p->y, p->z);
}

PointBox box_between(Coord3 a, Coord3 b) {
  return PointBox{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z),
                  std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

bool text_matches(TextMatchMode mode, std::string_view value, std::string_view text) {
  switch (mode) {
    case TextMatchMode::Exact:
      return value == text;
    case TextMatchMode::Prefix:
      return value.starts_with(text);
    case TextMatchMode::Suffix:
      return value.ends_with(text);
    case TextMatchMode::Contains:
      return value.find(text) != std::string_view::npos;
  }
  return false;
}

}  // namespace

std::optional<IdList> ReadTx::point_index_within_bbox(std::string_view label,
                                                      std::string_view property, Coord3 lower,
                                                      Coord3 upper) const {
  auto in = enter();
  std::optional<IdList> found =
      secondary_at(store().point_index_within_bbox(label, property, lower, upper), label, property);
  const auto ids = label_and_key(label, property);
  if (!found || !versioned() || !ids) return found;
  const PointBox box = box_between(lower, upper);
  add_changed_matches(*found, ids->first, ids->second,
                      [&](std::uint64_t id, const PropertyValue& value) -> std::optional<std::uint64_t> {
                        const std::optional<IndexedPoint> p = point_of(value);
                        if (!p || !box.contains(p->x, p->y, p->z, srid_dims(p->srid)))
                          return std::nullopt;
                        return id;
                      });
  return found;
}

std::optional<ScoredIds> ReadTx::point_index_within_distance(std::string_view label,
                                                             std::string_view property,
                                                             Coord3 centre, double distance,
                                                             std::uint64_t srid) const {
  auto in = enter();
  std::optional<ScoredIds> found = secondary_at(
      store().point_index_within_distance(label, property, centre, distance, srid), label,
      property);
  const auto ids = label_and_key(label, property);
  if (!found || !versioned() || !ids) return found;
  const auto wanted = static_cast<std::int64_t>(srid);
  add_changed_matches(
      *found, ids->first, ids->second,
      [&](std::uint64_t id,
          const PropertyValue& value) -> std::optional<std::pair<std::uint64_t, double>> {
        const std::optional<double> d = distance_from(value, wanted, centre);
        if (!d || !(*d <= distance)) return std::nullopt;
        return std::pair{id, *d};
      });
  return found;
}

std::optional<ScoredIds> ReadTx::point_index_nearest(std::string_view label,
                                                     std::string_view property, Coord3 point,
                                                     std::uint64_t count,
                                                     std::uint64_t srid) const {
  auto in = enter();
  const GraphStore& g = store();
  const auto ids = label_and_key(label, property);
  // Each node changed since the snapshot can push at most one node of the snapshot's nearest out
  // of the index's current nearest, so that many more from the index cover them all.
  std::uint64_t changed = 0;
  if (versioned() && ids) {
    for (const auto& [id, chain] : versioned_store().node_versions()) {
      changed += chain->hidden_from(snapshot_) ? 1 : 0;
    }
    for (const GraphStore::CreatedRun& run : versioned_store().node_runs()) {
      if (run.record->hidden_from(snapshot_)) changed += run.end - run.first;
    }
  }
  if (changed == 0) {
    return secondary_at(g.point_index_nearest(label, property, point, count, srid), label,
                        property);
  }
  const std::uint64_t asked = count > UINT64_MAX - changed ? UINT64_MAX : count + changed;
  std::optional<ScoredIds> found =
      secondary_at(g.point_index_nearest(label, property, point, asked, srid), label, property);
  if (!found) return found;
  const auto wanted = static_cast<std::int64_t>(srid);
  add_changed_matches(
      *found, ids->first, ids->second,
      [&](std::uint64_t id,
          const PropertyValue& value) -> std::optional<std::pair<std::uint64_t, double>> {
        const std::optional<double> d = distance_from(value, wanted, point);
        if (!d) return std::nullopt;
        return std::pair{id, *d};
      });
  // Nearest first, ties by node id and NaN last, as the index orders them.
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) {
    if (!same_nan_last(a.second, b.second)) return less_nan_last(a.second, b.second);
    return a.first < b.first;
  });
  if (found->size() > count) found->resize(count);
  return found;
}

std::optional<IdList> ReadTx::text_index_search(std::string_view label, std::string_view property,
                                                TextMatchMode mode, std::string_view text) const {
  auto in = enter();
  std::optional<IdList> found =
      secondary_at(store().text_index_search(label, property, mode, text), label, property);
  const auto ids = label_and_key(label, property);
  if (!found || !versioned() || !ids) return found;
  add_changed_matches(*found, ids->first, ids->second,
                      [&](std::uint64_t id, const PropertyValue& value) -> std::optional<std::uint64_t> {
                        if (value.kind() != PropertyKind::String ||
                            !text_matches(mode, value.as_string(), text))
                          return std::nullopt;
                        return id;
                      });
  return found;
}

}  // namespace lumivale::core
