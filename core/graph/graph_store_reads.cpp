// The store's reads: record lookups, id lists, names in use, neighbourhood walks and property
// reads one at a time, in batches and in columns. Reads never intern and never change the store.
#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::core {
namespace {

// The by-set filter: absent admits every type, a present empty set admits nothing.
struct SetFilter {
  const TypeIdSet* types;
  bool operator()(std::uint32_t type) const {
    return types == nullptr || (!types->empty() && types->contains(type));
  }
};

struct NameFilter {
  std::optional<std::uint32_t> type;
  bool operator()(std::uint32_t t) const { return !type || *type == t; }
};

// Bulk reads ask the cache for the node a few rows ahead.
constexpr std::size_t kAhead = 16;
// How many positions on a bulk read looks for the next row's record before asking the table.
constexpr std::size_t kNear = 16;

// A bulk read's walk over the records of `ids`. Ids in insertion order, the usual label scan (or
// what a filter kept of it), are found a few positions after the previous one and need no table
// lookup (tried only while rows follow on, so scattered ids pay no extra miss); the rest meet three
// dependent misses per node (the id's table slot, the record, its property bytes): the slot is
// fetched 2 * kAhead rows ahead and, kAhead rows ahead with the slot cached by then, the record
// and its bytes.
class RecordWalk {
 public:
  RecordWalk(const GraphStore::NodeTable& nodes, std::span<const std::uint64_t> ids)
      : nodes_(nodes), ids_(ids) {}

  // The record of row r (rows are read in order), none when the node is gone.
  const NodeRecord* at(std::size_t r) {
    prefetch_ahead(r);
    const auto entries = nodes_.entries();
    const std::size_t next = hint_ + 1;  // 0 before the first row
    if (following_) {
      const std::size_t last = std::min(entries.size(), next + kNear);
      for (std::size_t p = next; p < last; ++p) {
        if (entries[p].first != ids_[r]) continue;
        hint_ = p;
        return &entries[p].second;
      }
    }
    const std::optional<std::size_t> pos = nodes_.position(ids_[r]);
    if (!pos) return nullptr;
    following_ = *pos >= next && *pos - next < kNear;
    hint_ = *pos;
    return &entries[*pos].second;
  }

 private:
  static void prefetch_bytes(const NodeRecord& record) {
    const std::span<const std::uint8_t> bytes = record.properties.bytes();
    if (!bytes.empty()) __builtin_prefetch(bytes.data());
  }
  void prefetch_ahead(std::size_t r) {
    const auto entries = nodes_.entries();
    if (following_ && hint_ < entries.size() && r + kAhead < ids_.size()) {
      // While rows follow on, ids and positions advance together: row r + kAhead sits about as
      // many places on as its id lies beyond the last one found.
      const std::uint64_t id = ids_[r + kAhead];
      const std::uint64_t here = entries[hint_].first;
      const std::size_t guess = hint_ + static_cast<std::size_t>(id - here);
      if (id > here && guess < entries.size() && entries[guess].first == id) {
        prefetch_bytes(entries[guess].second);
        return;
      }
    }
    if (r + 2 * kAhead < ids_.size()) nodes_.prefetch(ids_[r + 2 * kAhead]);
    if (r + kAhead < ids_.size()) {
      if (const NodeRecord* ahead = nodes_.find(ids_[r + kAhead])) prefetch_bytes(*ahead);
    }
  }

  const GraphStore::NodeTable& nodes_;
  std::span<const std::uint64_t> ids_;
  std::size_t hint_ = ~std::size_t{0};  // position of the last record found
  bool following_ = true;  // the last row sat right after the one before: guessing pays
};

// Fills the column of `key` from the records in storage order.
void fill_column(std::span<const std::pair<std::uint64_t, NodeRecord>> entries, std::uint32_t key,
                 NodeIntColumn& col) {
  bool ascending = true;
  bool all_ints = true;
  std::uint64_t values = 0;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    const std::uint8_t held = entries[p].second.properties.get_int(key, col.values[p]);
    col.present[p] = held;
    values += held != 0;
    all_ints = all_ints && held != kPresentOther;
    ascending = ascending && (p == 0 || entries[p - 1].first < entries[p].first);
  }
  col.ascending = ascending;
  col.all_ints = all_ints;
  col.held = values;
}

bool admits_nothing(const TypeIdSet* types) { return types != nullptr && types->empty(); }

void check_node(const GraphStore& store, std::uint64_t node) {
  if (!store.has_node(node)) throw GraphError(GraphError::NodeNotFound{node});
}

// GraphStore::walk for one type or none: a compacted list hands over only that type's run.
template <class Visit>
void walk_named(const GraphStore& store, std::uint64_t node, Direction dir, const NameFilter& filter,
                Visit&& visit) {
  if (!filter.type) return store.walk(node, dir, filter, visit);
  const std::uint32_t type = *filter.type;
  if (reads_outgoing(dir)) {
    for (const AdjEntry& e : store.outgoing().slice(node).of_type(type)) {
      if (e.type_id == type) visit(e, true);
    }
  }
  if (reads_incoming(dir)) {
    for (const AdjEntry& e : store.incoming().slice(node).of_type(type)) {
      if (e.type_id == type) visit(e, false);
    }
  }
}

// A walk filtered by type name, one item per admitted entry. The node is checked first; an unknown
// name then gives the empty list. The result grows by appending, so a walk that admits nothing
// allocates nothing.
template <class Make>
auto collect_by_name(const GraphStore& store, std::uint64_t node, Direction dir,
                     std::optional<std::string_view> type, Make make) {
  check_node(store, node);
  std::vector<decltype(make(std::declval<const AdjEntry&>(), true))> out;
  NameFilter filter;
  if (type) {
    filter.type = store.interner().lookup(*type);
    if (!filter.type) return out;
  }
  walk_named(store, node, dir, filter,
             [&](const AdjEntry& e, bool outgoing) { out.push_back(make(e, outgoing)); });
  return out;
}

// A walk filtered by a type-id set; a present empty set visits nothing.
template <class Visit>
void walk_by_set(const GraphStore& store, std::uint64_t node, Direction dir, const TypeIdSet* types,
                 Visit visit) {
  check_node(store, node);
  if (admits_nothing(types)) return;
  store.walk(node, dir, SetFilter{types}, [&](const AdjEntry& e, bool) { visit(e); });
}

void check_area(std::size_t rows, std::size_t cols, std::size_t size, const char* what) {
  if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) {
    throw std::out_of_range(std::string(what) + ": rows times columns overflow");
  }
  if (size < rows * cols) {
    throw std::out_of_range(std::string(what) + ": output area holds " + std::to_string(size) +
                            " cells, " + std::to_string(rows * cols) + " needed");
  }
}

std::vector<std::string> member_names(const GraphStore::MemberSets& sets,
                                      const Interner& interner) {
  std::vector<std::string> names;
  names.reserve(sets.size());
  for (const auto& [id, members] : sets) {
    if (auto name = interner.try_name(static_cast<std::uint32_t>(id))) names.emplace_back(*name);
  }
  return names;
}

// Sets of at least this many members are copied out on the pool, a range of their pages per
// worker: a large label's listing is otherwise a long loop on the calling thread.
constexpr std::size_t kPooledMembers = std::size_t{1} << 18;

// Member sets hand their ids out in ascending order, which scans keep.
IdList members_of(const GraphStore::MemberSets& sets, const Interner& interner,
                  std::string_view name) {
  const std::optional<std::uint32_t> id = interner.lookup(name);
  if (!id) return {};
  const GraphStore::IdSet* members = sets.find(*id);
  if (members == nullptr) return {};
  IdList ids;
  if (members->size() < kPooledMembers || tbb::this_task_arena::max_concurrency() < 2) {
    members->append_to(ids);
    return ids;
  }
  // Each page's members go where the pages before it end.
  const std::size_t pages = members->page_slots();
  std::vector<std::size_t> at(pages + 1, 0);
  for (std::size_t p = 0; p < pages; ++p) at[p + 1] = at[p] + members->page_members(p);
  ids.resize(members->size());
  isolated([&] {
    parallel_loop(tbb::blocked_range<std::size_t>(0, pages, 4),
                  [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t p = range.begin(); p != range.end(); ++p) {
                      (void)members->write_page(p, ids.data() + at[p]);
                    }
                  });
  });
  return ids;
}

}  // namespace

NodeRef GraphStore::get_node(std::uint64_t id) const {
  return NodeRef::borrowed(node_or_throw(id));
}

EdgeRef GraphStore::get_edge(std::uint64_t id) const {
  std::optional<EdgeRef> edge = find_edge(id);
  if (!edge) throw GraphError(GraphError::EdgeNotFound{id});
  return std::move(*edge);
}

EdgeEnds GraphStore::edge_ends(std::uint64_t id) const {
  if (const EdgeRecord* full = edges_.find(id)) return {full->source, full->target, full->type_id};
  if (const std::optional<CompactEdgeRecord> c = find_compact_edge(id))
    return {c->source, c->target, c->type_id};
  throw GraphError(GraphError::EdgeNotFound{id});
}

bool GraphStore::has_label(std::uint64_t node, std::uint32_t label_id) const {
  const IdSet* members = label_nodes_.find(label_id);
  return members != nullptr && members->contains(node);
}

IdList GraphStore::all_node_ids() const {
  IdList ids;
  ids.reserve(nodes_.size());
  for (const auto& [id, record] : nodes_) ids.push_back(id);
  return ids;
}

IdList GraphStore::all_edge_ids() const {
  IdList ids;
  ids.reserve(edges_.size() + compact_edges_.size());
  for (const auto& [id, record] : edges_) ids.push_back(id);
  for (auto id = compact_edges_.next_from(0); id; id = compact_edges_.next_from(*id + 1)) {
    ids.push_back(*id);
  }
  return ids;
}

IdList GraphStore::nodes_with_label(std::string_view label) const {
  return members_of(label_nodes_, interner_, label);
}

std::optional<std::uint64_t> GraphStore::find_node_with_label(
    std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const {
  const std::optional<std::uint32_t> id = interner_.lookup(label);
  if (!id) return std::nullopt;
  const IdSet* members = label_nodes_.find(*id);
  if (members == nullptr) return std::nullopt;
  for (const std::uint64_t node : *members) {
    if (accept(node)) return node;
  }
  return std::nullopt;
}

IdList GraphStore::edges_with_type(std::string_view type) const {
  return members_of(type_edges_, interner_, type);
}

std::uint64_t GraphStore::node_count_with_label(std::string_view label) const {
  const std::optional<std::uint32_t> id = interner_.lookup(label);
  if (!id) return 0;
  const IdSet* members = label_nodes_.find(*id);
  return members == nullptr ? 0 : members->size();
}

std::uint64_t GraphStore::edge_count_with_type(std::string_view type) const {
  const std::optional<std::uint32_t> id = interner_.lookup(type);
  if (!id) return 0;
  const IdSet* members = type_edges_.find(*id);
  return members == nullptr ? 0 : members->size();
}

std::vector<std::string> GraphStore::labels() const {
  return member_names(label_nodes_, interner_);
}

std::vector<std::string> GraphStore::relationship_types() const {
  return member_names(type_edges_, interner_);
}

std::vector<std::string> GraphStore::property_keys() const {
  std::vector<std::string> names;
  names.reserve(property_key_ids_.size());
  for (std::uint64_t id : property_key_ids_) {
    names.emplace_back(interner_.name(static_cast<std::uint32_t>(id)));
  }
  std::sort(names.begin(), names.end());  // names are distinct, so stability is moot
  return names;
}

std::vector<std::string> GraphStore::property_keys_before(std::size_t mark) const {
  if (mark >= property_keys_added_.size()) return property_keys();
  const std::unordered_set<std::uint32_t> later(
      property_keys_added_.begin() + static_cast<std::ptrdiff_t>(mark), property_keys_added_.end());
  std::vector<std::string> names;
  names.reserve(property_key_ids_.size());
  for (std::uint64_t id : property_key_ids_) {
    const auto key = static_cast<std::uint32_t>(id);
    if (!later.contains(key)) names.emplace_back(interner_.name(key));
  }
  std::sort(names.begin(), names.end());
  return names;
}

IdList GraphStore::neighbor_ids(std::uint64_t node, Direction dir,
                                std::optional<std::string_view> type) const {
  return collect_by_name(*this, node, dir, type,
                         [](const AdjEntry& e, bool) -> std::uint64_t { return e.neighbor_id; });
}

IdList GraphStore::incident_edge_ids(std::uint64_t node, Direction dir,
                                     std::optional<std::string_view> type) const {
  return collect_by_name(*this, node, dir, type,
                         [](const AdjEntry& e, bool) -> std::uint64_t { return e.edge_id; });
}

std::vector<AdjacentEdge> GraphStore::adjacent_pairs(std::uint64_t node, Direction dir,
                                                     std::optional<std::string_view> type) const {
  return collect_by_name(*this, node, dir, type, [node](const AdjEntry& e, bool outgoing) {
    return outgoing ? AdjacentEdge{e.edge_id, e.neighbor_id, node, e.neighbor_id, e.type_id}
                    : AdjacentEdge{e.edge_id, e.neighbor_id, e.neighbor_id, node, e.type_id};
  });
}

void GraphStore::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                       std::optional<std::uint32_t> type_id,
                                       std::vector<AdjacentEdge>& out) const {
  check_node(*this, node);
  walk_named(*this, node, dir, NameFilter{type_id}, [&](const AdjEntry& e, bool outgoing) {
    out.push_back(outgoing
                      ? AdjacentEdge{e.edge_id, e.neighbor_id, node, e.neighbor_id, e.type_id}
                      : AdjacentEdge{e.edge_id, e.neighbor_id, e.neighbor_id, node, e.type_id});
  });
}

void GraphStore::visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                                AdjacencyVisit visit) const {
  // Nodes of a bulk walk are often far apart: where their lists start is asked for well ahead,
  // the lists themselves a little ahead.
  constexpr std::size_t kSlotsAhead = 16;
  constexpr std::size_t kListsAhead = 4;
  const bool out = reads_outgoing(dir);
  const bool in = reads_incoming(dir);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kSlotsAhead < nodes.size()) {
      const std::uint64_t ahead = nodes[i + kSlotsAhead];
      if (out) outgoing_.prefetch(ahead);
      if (in) incoming_.prefetch(ahead);
    }
    if (i + kListsAhead < nodes.size()) {
      const std::uint64_t ahead = nodes[i + kListsAhead];
      if (out) __builtin_prefetch(outgoing_.slice(ahead).data());
      if (in) __builtin_prefetch(incoming_.slice(ahead).data());
    }
    const AdjList outgoing =
        out ? outgoing_.slice(nodes[i]) : AdjList{};
    const AdjList incoming =
        in ? incoming_.slice(nodes[i]) : AdjList{};
    // A relationship keeps both its ends: only a node without entries may be missing.
    if (outgoing.empty() && incoming.empty()) check_node(*this, nodes[i]);
    visit(i, outgoing, incoming);
  }
}

IdList GraphStore::neighbor_ids_filtered(std::uint64_t node, Direction dir,
                                         const TypeIdSet* types) const {
  IdList out;
  walk_by_set(*this, node, dir, types, [&](const AdjEntry& e) { out.push_back(e.neighbor_id); });
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> GraphStore::adjacent_pairs_filtered(
    std::uint64_t node, Direction dir, const TypeIdSet* types) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  walk_by_set(*this, node, dir, types,
              [&](const AdjEntry& e) { out.emplace_back(e.edge_id, e.neighbor_id); });
  return out;
}

IdList GraphStore::edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                                 const TypeIdSet* types) const {
  IdList out;
  walk_by_set(*this, a, dir, types, [&](const AdjEntry& e) {
    if (e.neighbor_id == b) out.push_back(e.edge_id);
  });
  return out;
}

void GraphStore::for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                                   FunctionRef<void(std::uint64_t)> visit) const {
  node_or_throw(node);
  if (types == nullptr) {
    walk(
        node, dir, [](std::uint32_t) { return true; },
        [&](const AdjEntry& e, bool) { visit(e.neighbor_id); });
  } else if (!types->empty()) {
    walk(node, dir, SetFilter{types}, [&](const AdjEntry& e, bool) { visit(e.neighbor_id); });
  }
}

void GraphStore::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                                 const TypeIdSet* types, NodeIdSet& out) const {
  if (admits_nothing(types)) return;
  for (std::uint64_t node : nodes) {
    if (!nodes_.contains(node)) continue;
    walk(node, dir, SetFilter{types}, [&](const AdjEntry& e, bool) { out.insert(e.neighbor_id); });
  }
}

std::uint64_t GraphStore::degree(std::uint64_t node, Direction dir) const {
  node_or_throw(node);
  std::uint64_t n = 0;
  if (reads_outgoing(dir)) n += outgoing_.count(node);
  if (reads_incoming(dir)) n += incoming_.count(node);
  return n;
}

std::optional<PropertyValue> GraphStore::node_property(std::uint64_t node,
                                                       std::string_view key) const {
  const NodeRecord& record = node_or_throw(node);
  const std::optional<std::uint32_t> key_id = interner_.lookup(key);
  if (!key_id) return std::nullopt;
  return record.properties.get(*key_id);
}

std::optional<PropertyValue> GraphStore::node_property_by_key(std::uint64_t node,
                                                              std::uint32_t key_id) const {
  return node_or_throw(node).properties.get(key_id);
}

std::optional<PropertyValue> GraphStore::edge_property(std::uint64_t edge,
                                                       std::string_view key) const {
  if (compact_edges_.contains(edge)) return std::nullopt;
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) throw GraphError(GraphError::EdgeNotFound{edge});
  const std::optional<std::uint32_t> key_id = interner_.lookup(key);
  if (!key_id) return std::nullopt;
  return record->properties.get(*key_id);
}

bool GraphStore::edge_without_properties(std::uint64_t edge) const {
  if (compact_edges_.contains(edge)) return true;
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) throw GraphError(GraphError::EdgeNotFound{edge});
  return record->properties.empty();
}

std::optional<PropertyValue> GraphStore::edge_property_by_key(std::uint64_t edge,
                                                              std::uint32_t key_id) const {
  if (compact_edges_.contains(edge)) return std::nullopt;
  const EdgeRecord* record = find_full_edge(edge);
  if (record == nullptr) throw GraphError(GraphError::EdgeNotFound{edge});
  return record->properties.get(key_id);
}

void GraphStore::edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                                     std::span<std::optional<PropertyValue>> out,
                                     std::span<std::uint8_t> found) const {
  if (out.size() < edges.size() || found.size() < edges.size()) {
    throw std::out_of_range("edge_property_batch: an output is shorter than the id list");
  }
  const std::optional<std::uint32_t> key_id = interner_.lookup(key);
  // First every record is found and its property bytes asked for, then the values are read: the
  // records of a node's relationships lie far apart, and their misses overlap this way.
  constexpr std::size_t kBlock = 64;
  const EdgeRecord* records[kBlock];
  for (std::size_t base = 0; base < edges.size(); base += kBlock) {
    const std::size_t n = std::min(kBlock, edges.size() - base);
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t edge = edges[base + j];
      records[j] = nullptr;
      found[base + j] = 1;
      if (compact_edges_.contains(edge)) continue;
      records[j] = find_full_edge(edge);
      if (records[j] == nullptr) {
        found[base + j] = 0;
        continue;
      }
      const std::span<const std::uint8_t> bytes = records[j]->properties.bytes();
      if (!bytes.empty()) __builtin_prefetch(bytes.data());
    }
    for (std::size_t j = 0; j < n; ++j) {
      out[base + j].reset();
      if (records[j] != nullptr && key_id) out[base + j] = records[j]->properties.get(*key_id);
    }
  }
}

void GraphStore::edge_number_batch(std::span<const std::uint32_t> edges, std::uint32_t key_id,
                                   double fallback, std::span<double> out) const {
  if (out.size() < edges.size()) {
    throw std::out_of_range("edge_number_batch: the output is shorter than the id list");
  }
  // Without any relationship record every relationship answers the fallback. Otherwise one
  // without properties is answered by the compact set alone; the records of the others are asked
  // for first and read afterwards, so their misses overlap.
  if (edges_.empty()) {
    std::fill_n(out.begin(), edges.size(), fallback);
    return;
  }
  constexpr std::size_t kBlock = 64;
  const EdgeRecord* records[kBlock];
  for (std::size_t base = 0; base < edges.size(); base += kBlock) {
    const std::size_t n = std::min(kBlock, edges.size() - base);
    std::size_t held = 0;
    for (std::size_t j = 0; j < n; ++j) {
      out[base + j] = fallback;
      records[j] = nullptr;
      if (compact_edges_.contains(edges[base + j])) continue;
      records[j] = find_full_edge(edges[base + j]);
      if (records[j] == nullptr) continue;
      ++held;
      const std::span<const std::uint8_t> bytes = records[j]->properties.bytes();
      if (!bytes.empty()) __builtin_prefetch(bytes.data());
    }
    if (held == 0) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (records[j] != nullptr) out[base + j] = number_or(records[j]->properties.get(key_id), fallback);
    }
  }
}

void GraphStore::node_properties_batch(std::span<const std::uint64_t> nodes,
                                       std::span<const std::uint32_t> key_ids,
                                       std::span<std::optional<PropertyValue>> out) const {
  const std::size_t cols = key_ids.size();
  check_area(nodes.size(), cols, out.size(), "node_properties_batch");
  RecordWalk walk(nodes_, nodes);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    std::span<std::optional<PropertyValue>> row = out.subspan(r * cols, cols);
    if (const NodeRecord* record = walk.at(r)) {
      record->properties.get_many(key_ids, row);
    } else {
      for (auto& cell : row) cell.reset();
    }
  }
}

bool GraphStore::read_node_columns(std::span<const std::uint64_t> nodes,
                                   std::span<const std::uint32_t> key_ids,
                                   std::span<std::int64_t> ints,
                                   std::span<std::uint8_t> present) const {
  const std::size_t cols = key_ids.size();
  if (cols > NodeColumnCache::kMaxColumns || nodes_.empty()) return false;
  for (std::size_t c = 1; c < cols; ++c) {  // a key asked for twice fills only its first place
    if (std::find(key_ids.begin(), key_ids.begin() + c, key_ids[c]) != key_ids.begin() + c) {
      return false;
    }
  }
  const auto entries = nodes_.entries();
  std::shared_ptr<const NodeColumnCache::Column> columns[NodeColumnCache::kMaxColumns];
  bool all = true;
  for (std::size_t c = 0; c < cols; ++c) {
    const std::uint32_t key = key_ids[c];
    columns[c] = node_columns_.find_or_build(
        key, nodes_.changes(), nodes.size(), entries.size(),
        [&](NodeIntColumn& col) { fill_column(entries, key, col); });
    if (!columns[c]) all = false;
  }
  if (!all) return false;
  const IdPositions& index = nodes_.positions();
  const std::int64_t* values[NodeColumnCache::kMaxColumns];
  const std::uint8_t* held[NodeColumnCache::kMaxColumns];
  for (std::size_t c = 0; c < cols; ++c) {
    values[c] = columns[c]->values.data();
    held[c] = columns[c]->present.data();
  }
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const std::uint32_t pos = index.find(nodes[r]);
    for (std::size_t c = 0; c < cols; ++c) {
      const std::uint8_t p = pos == IdPositions::kAbsent ? 0 : held[c][pos];
      present[r * cols + c] = p;
      if (p == kPresentInt) ints[r * cols + c] = values[c][pos];
    }
  }
  return true;
}

void GraphStore::prefetch_neighbors(std::span<const AdjacentEdge> steps) const {
  // Two passes, so that the index slots load side by side before the records they lead to.
  const IdPositions& index = nodes_.positions();
  for (const AdjacentEdge& step : steps) index.prefetch(step.neighbor_id);
  const auto entries = nodes_.entries();
  for (const AdjacentEdge& step : steps) {
    const std::uint32_t pos = index.find(step.neighbor_id);
    if (pos == IdPositions::kAbsent) continue;
    const char* record = reinterpret_cast<const char*>(&entries[pos].second);
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(NodeRecord) - 1);
  }
}

bool GraphStore::node_int_cells(std::uint32_t key_id, std::uint64_t reads,
                                NodeIntCells& out) const {
  if (nodes_.empty()) return false;
  const auto entries = nodes_.entries();
  auto column =
      node_columns_.find_or_build(key_id, nodes_.changes(), reads, entries.size(),
                                  [&](NodeIntColumn& col) { fill_column(entries, key_id, col); });
  if (!column) return false;
  out = NodeIntCells(std::move(column), nodes_.positions(), nodes_.change_counter());
  return true;
}

std::shared_ptr<const NodeIntColumn> GraphStore::node_int_column(std::uint32_t key_id) const {
  if (nodes_.empty()) return nullptr;
  const auto entries = nodes_.entries();
  // Asking for the whole table's column reads a whole table's worth of rows.
  return node_columns_.find_or_build(key_id, nodes_.changes(), entries.size(), entries.size(),
                                     [&](NodeIntColumn& col) { fill_column(entries, key_id, col); });
}

void GraphStore::node_property_columns(std::span<const std::uint64_t> nodes,
                                       std::span<const std::uint32_t> key_ids,
                                       std::span<std::int64_t> ints,
                                       std::span<std::uint8_t> present) const {
  const std::size_t cols = key_ids.size();
  check_area(nodes.size(), cols, ints.size(), "node_property_columns");
  check_area(nodes.size(), cols, present.size(), "node_property_columns");
  if (cols == 0) return;
  if (read_node_columns(nodes, key_ids, ints, present)) return;
  RecordWalk walk(nodes_, nodes);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const std::size_t at = r * cols;
    if (r > 0 && nodes[r] == nodes[r - 1]) {
      std::copy_n(ints.begin() + (at - cols), cols, ints.begin() + at);
      std::copy_n(present.begin() + (at - cols), cols, present.begin() + at);
      continue;
    }
    const NodeRecord* record = walk.at(r);
    if (record == nullptr) {
      std::fill_n(present.begin() + at, cols, std::uint8_t{0});
    } else if (cols == 1) {
      present[at] = record->properties.get_int(key_ids[0], ints[at]);
    } else {
      record->properties.get_ints(key_ids, ints.subspan(at, cols), present.subspan(at, cols));
    }
  }
}

}  // namespace lumivale::core
