// The rebuild steps: checks, location maps and tables, adjacency by count / prefix sum / fill.
#include "core/graph/rebuild.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::core {
namespace {

[[noreturn]] void invalid(std::string message) {
  throw GraphError(GraphError::InvalidFormat{std::move(message)});
}

void check_id(std::uint64_t id, const char* what) {
  if (id > kMaxAdjacencyId) {
    invalid(std::string(what) + " id " + std::to_string(id) +
            " exceeds the largest supported id 4294967295");
  }
}

void check_name_id(std::uint32_t id, std::uint32_t names, const char* what, std::uint64_t owner) {
  if (id >= names) {
    invalid(std::string(what) + " " + std::to_string(owner) + " refers to name id " +
            std::to_string(id) + " beyond the " + std::to_string(names) + " stored names");
  }
}

// Key ids of the top-level entries, walked without decoding values.
void collect_keys(const CompactProps& props, std::uint32_t names, const char* what,
                  std::uint64_t owner, GraphStore::KeyIdSet& keys) {
  const compact_props::Buffer buf = props.bytes();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < props.count() && cursor < buf.size(); ++i) {
    const std::uint8_t tag = buf[cursor++];
    auto key = compact_props::read_key_id(buf, cursor, compact_props::key_width_class(tag));
    if (!key) return;
    check_name_id(*key, names, what, owner);
    keys.insert(*key);
    if (!compact_props::skip_value(buf, cursor, tag)) return;
  }
}

// Runs the jobs side by side; when several fail, the first one's error (in argument order) is the
// one reported, so a damaged file always gives the same message.
template <class... Jobs>
void jobs_reporting_first_error(Jobs... jobs) {
  std::array<std::exception_ptr, sizeof...(Jobs)> errors;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    parallel_jobs([&] {
      try {
        jobs();
      } catch (...) {
        errors[I] = std::current_exception();
      }
    }...);
  }
  (std::index_sequence_for<Jobs...>{});
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

struct IdBounds {
  std::uint64_t max_node = 0;
  std::uint64_t max_edge = 0;
};

// Every id and name reference in range, before any of them is used as a key: the id maps reserve
// one key, and the adjacency stores ids in 32 bits.
IdBounds check_records(const std::vector<SnapshotNode>& nodes,
                       const std::vector<SnapshotEdge>& edges, std::uint32_t names) {
  IdBounds out;
  jobs_reporting_first_error(
      [&] {
        for (const SnapshotNode& n : nodes) {
          check_id(n.record.id, "node");
          for (std::uint32_t label : n.record.labels)
            check_name_id(label, names, "node", n.record.id);
          out.max_node = std::max(out.max_node, n.record.id);
        }
      },
      [&] {
        // Offsets and counts are 32 bits wide: refuse rather than wrap.
        if (edges.size() > kMaxAdjacencyId) {
          invalid("more than 4294967295 relationships in one direction");
        }
        for (const SnapshotEdge& e : edges) {
          check_id(e.record.id, "relationship");
          check_name_id(e.record.type_id, names, "relationship", e.record.id);
          out.max_edge = std::max(out.max_edge, e.record.id);
        }
      });
  return out;
}

// Ids this close together are tracked in bit vectors and get compacted adjacency; sparser ones
// would size both by the largest id, so they go through the tables and per-node lists instead.
bool dense_ids(std::uint64_t max_id, std::size_t count) { return max_id <= 4 * count + 1024; }

AdjEntry entry_of(const EdgeRecord& e, bool outgoing) {
  return AdjEntry{static_cast<std::uint32_t>(e.id),
                  static_cast<std::uint32_t>(outgoing ? e.target : e.source), e.type_id};
}

bool by_edge_id(const AdjEntry& a, const AdjEntry& b) { return a.edge_id < b.edge_id; }

// Each node's list is ordered by relationship id, which is creation order: a file holds
// relationships table by table, and a table's order changes with deletions, so the stored order
// would not survive a save.
Adjacency build_direction(const std::vector<SnapshotEdge>& edges, std::uint64_t bound,
                          bool outgoing, bool compacted) {
  if (bound > kMaxAdjacencyId + 1) {
    invalid("node-id bound " + std::to_string(bound) + " exceeds the largest supported id");
  }
  auto owner_of = [outgoing](const EdgeRecord& e) { return outgoing ? e.source : e.target; };
  if (!compacted) {
    std::vector<std::pair<std::uint64_t, AdjEntry>> items;
    items.reserve(edges.size());
    for (const SnapshotEdge& e : edges) {
      const std::uint64_t owner = owner_of(e.record);
      if (owner < bound) items.emplace_back(owner, entry_of(e.record, outgoing));
    }
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return by_edge_id(a.second, b.second); });
    Adjacency adjacency;
    for (const auto& [node, entry] : items) adjacency.push(node, entry);
    return adjacency;
  }
  std::vector<std::uint32_t> counters(bound, 0);
  std::uint64_t total = 0;
  for (const SnapshotEdge& e : edges) {
    const std::uint64_t owner = owner_of(e.record);
    if (owner >= bound) continue;
    ++counters[owner];
    ++total;
  }
  if (total > kMaxAdjacencyId) invalid("more than 4294967295 relationships in one direction");
  std::vector<Adjacency::Offset> offsets(bound);
  std::uint32_t running = 0;
  for (std::uint64_t n = 0; n < bound; ++n) {
    offsets[n] = {running, counters[n]};
    running += counters[n];
    counters[n] = 0;
  }
  std::vector<AdjEntry> entries(total, AdjEntry{0, 0, 0});
  for (const SnapshotEdge& e : edges) {
    const std::uint64_t owner = owner_of(e.record);
    if (owner >= bound) continue;
    entries[offsets[owner].start + counters[owner]++] = entry_of(e.record, outgoing);
  }
  // Files written in id order fill every list sorted already; only the others pay for a sort.
  for (const Adjacency::Offset& o : offsets) {
    const auto begin = entries.begin() + o.start, end = begin + o.count;
    if (!std::is_sorted(begin, end, by_edge_id)) std::sort(begin, end, by_edge_id);
  }
  return Adjacency(std::move(offsets), std::move(entries));
}

}  // namespace

std::pair<Adjacency, Adjacency> rebuild_adjacency(const std::vector<SnapshotEdge>& edges,
                                                  std::uint64_t bound, bool compacted) {
  std::pair<Adjacency, Adjacency> out;
  parallel_jobs([&] { out.first = build_direction(edges, bound, true, compacted); },
                [&] { out.second = build_direction(edges, bound, false, compacted); });
  return out;
}

RebuiltStore rebuild_store(RebuildInput input) {
  std::vector<SnapshotNode>& nodes = input.nodes;
  std::vector<SnapshotEdge>& edges = input.edges;
  const std::uint32_t names = input.interner.size();
  const IdBounds bounds = check_records(nodes, edges, names);
  const bool dense_nodes = dense_ids(bounds.max_node, nodes.size());
  const bool dense_edges = dense_ids(bounds.max_edge, edges.size());
  const bool with_locations = input.with_locations;

  RebuiltStore out;
  GraphStoreParts parts;
  // Presence bits answer "is this node stored" and "was this relationship seen" without a hash
  // lookup per relationship.
  std::vector<bool> node_present(dense_nodes && !nodes.empty() ? bounds.max_node + 1 : 0);
  const std::uint64_t bound = nodes.empty() ? 0 : bounds.max_node + 1;
  GraphStore::KeyIdSet edge_keys;

  // Step 1: every table, set and list side by side; they share nothing but the read-only record
  // fields (the full relationship table moves only the properties out).
  jobs_reporting_first_error(
      [&] {
        if (!with_locations) return;
        out.locations.nodes.reserve(nodes.size());
        for (const SnapshotNode& n : nodes)
          out.locations.nodes.insert_or_assign(n.record.id, n.location);
      },
      [&] {
        if (!with_locations) return;
        out.locations.edges.reserve(edges.size());
        for (const SnapshotEdge& e : edges)
          out.locations.edges.insert_or_assign(e.record.id, e.location);
      },
      [&] {
        // Label sets sized up front: growing a few huge sets step by step would rehash them
        // repeatedly.
        IdMap<std::size_t> per_label;
        for (const SnapshotNode& n : nodes) {
          for (std::uint32_t label : n.record.labels) ++per_label[label];
        }
        for (const auto& [label, count] : per_label) parts.label_nodes[label].reserve(count);
        parts.nodes.reserve(nodes.size());
        for (SnapshotNode& n : nodes) {
          const std::uint64_t id = n.record.id;
          collect_keys(n.record.properties, names, "node", id, parts.property_key_ids);
          bool inserted = false;
          NodeRecord& slot = parts.nodes.try_emplace(id, &inserted);
          if (!inserted) invalid("node id " + std::to_string(id) + " is stored twice");
          for (std::uint32_t label : n.record.labels) parts.label_nodes[label].insert(id);
          slot = std::move(n.record);
          if (dense_nodes) node_present[id] = true;
        }
      },
      [&] {
        IdMap<std::size_t> per_type;
        for (const SnapshotEdge& e : edges) ++per_type[e.record.type_id];
        for (const auto& [type, count] : per_type) parts.type_edges[type].reserve(count);
        for (const SnapshotEdge& e : edges) parts.type_edges[e.record.type_id].insert(e.record.id);
      },
      [&] {
        std::size_t property_less = 0;
        for (const SnapshotEdge& e : edges) property_less += e.property_less ? 1 : 0;
        parts.compact_edges.reserve(property_less);
        for (const SnapshotEdge& e : edges) {
          if (!e.property_less) continue;
          const EdgeRecord& r = e.record;
          parts.compact_edges.insert_or_assign(r.id,
                                               CompactEdgeRecord{r.source, r.target, r.type_id});
        }
      },
      [&] {
        std::size_t full = 0;
        for (const SnapshotEdge& e : edges) full += e.property_less ? 0 : 1;
        parts.edges.reserve(full);
        for (SnapshotEdge& e : edges) {
          if (e.property_less) continue;
          EdgeRecord& r = e.record;
          collect_keys(r.properties, names, "relationship", r.id, edge_keys);
          // Only the properties move: the other jobs still read the ids and ends.
          parts.edges.insert_or_assign(
              r.id, EdgeRecord{std::move(r.properties), r.id, r.source, r.target, r.type_id});
        }
      },
      [&] { parts.outgoing = build_direction(edges, bound, true, dense_nodes); },
      [&] { parts.incoming = build_direction(edges, bound, false, dense_nodes); });
  nodes.clear();
  nodes.shrink_to_fit();

  // Step 2: every relationship's ends stored, and no id twice.
  std::vector<bool> edge_seen(dense_edges && !edges.empty() ? bounds.max_edge + 1 : 0);
  IdSet seen_sparse;
  for (const SnapshotEdge& e : edges) {
    const EdgeRecord& r = e.record;
    for (std::uint64_t end : {r.source, r.target}) {
      const bool stored = !parts.nodes.empty() && end <= bounds.max_node &&
                          (dense_nodes ? node_present[end] : parts.nodes.contains(end));
      if (!stored) {
        invalid("relationship " + std::to_string(r.id) + " connects a node that is not stored");
      }
    }
    bool fresh = true;
    if (dense_edges) {
      fresh = !edge_seen[r.id];
      edge_seen[r.id] = true;
    } else {
      fresh = seen_sparse.insert(r.id);
    }
    if (!fresh) invalid("relationship id " + std::to_string(r.id) + " is stored twice");
  }
  edges.clear();
  edges.shrink_to_fit();
  for (std::uint64_t key : edge_keys) parts.property_key_ids.insert(key);
  parts.interner = std::move(input.interner);
  parts.next_node_id = input.next_node_id;
  parts.next_edge_id = input.next_edge_id;
  parts.statistics = std::move(input.statistics);
  out.graph = GraphStore::assemble(std::move(parts));
  return out;
}

}  // namespace lumivale::core
