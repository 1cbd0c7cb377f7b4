// The rebuild steps: checks, location maps and tables, adjacency by count / prefix sum / fill.
// Loops over relationships run on the data-parallel pool; whatever runs in parallel writes either
// its own slots or counters through atomic operations, and every list is put in relationship-id
// order at the end, so the result never depends on the number of workers.
#include "core/graph/rebuild.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kGrain = 16384;
// Bare relationships per piece at least, when their sources are gathered in pieces.
constexpr std::size_t kCompactPiece = std::size_t{1} << 16;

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

// Calls body(begin, end) over pieces of [0, count) on the pool; when bodies fail, the error of the
// piece that starts first is rethrown, which is the error a loop in index order meets first as
// long as each body stops at its first failure.
template <class Body>
void loop_reporting_first_error(std::size_t count, const Body& body) {
  std::mutex lock;
  std::size_t first = count;
  std::exception_ptr error;
  parallel_loop(tbb::blocked_range<std::size_t>(0, count, kGrain),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  try {
                    body(r.begin(), r.end());
                  } catch (...) {
                    std::lock_guard guard(lock);
                    if (r.begin() < first) {
                      first = r.begin();
                      error = std::current_exception();
                    }
                  }
                });
  if (error) std::rethrow_exception(error);
}

// The fields every relationship has, whichever form it came in.
struct Ends {
  std::uint64_t id;
  std::uint64_t source;
  std::uint64_t target;
  std::uint32_t type_id;
};

Ends ends_of(const SnapshotEdge& e) {
  return {e.record.id, e.record.source, e.record.target, e.record.type_id};
}
Ends ends_of(const SnapshotBareEdge& e) { return {e.id, e.source, e.target, e.type_id}; }

// Both input forms as one list: the full ones first, then the bare ones.
struct EdgeList {
  const std::vector<SnapshotEdge>& full;
  const std::vector<SnapshotBareEdge>& bare;

  std::size_t size() const { return full.size() + bare.size(); }
  Ends operator[](std::size_t i) const {
    return i < full.size() ? ends_of(full[i]) : ends_of(bare[i - full.size()]);
  }
  // body(ends) for every relationship of [begin, end), in order.
  template <class Body>
  void for_range(std::size_t begin, std::size_t end, const Body& body) const {
    const std::size_t split = std::clamp(full.size(), begin, end);
    for (std::size_t i = begin; i < split; ++i) body(ends_of(full[i]));
    for (std::size_t i = split; i < end; ++i) body(ends_of(bare[i - full.size()]));
  }
  // body(ends) for every relationship, on the pool.
  template <class Body>
  void for_all(const Body& body) const {
    parallel_loop(
        tbb::blocked_range<std::size_t>(0, size(), kGrain),
        [&](const tbb::blocked_range<std::size_t>& r) { for_range(r.begin(), r.end(), body); });
  }
};

struct IdBounds {
  std::uint64_t max_node = 0;
  std::uint64_t max_edge = 0;
};

void raise_to(std::atomic<std::uint64_t>& max, std::uint64_t value) {
  std::uint64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Every id and name reference in range, before any of them is used as a key: the id maps reserve
// one key, and the adjacency stores ids in 32 bits.
IdBounds check_records(const std::vector<SnapshotNode>& nodes, const EdgeList& edges,
                       std::uint32_t names) {
  std::atomic<std::uint64_t> max_node{0}, max_edge{0};
  jobs_reporting_first_error(
      [&] {
        loop_reporting_first_error(nodes.size(), [&](std::size_t begin, std::size_t end) {
          std::uint64_t max = 0;
          for (std::size_t i = begin; i < end; ++i) {
            const NodeRecord& n = nodes[i].record;
            check_id(n.id, "node");
            for (std::uint32_t label : n.labels) check_name_id(label, names, "node", n.id);
            max = std::max(max, n.id);
          }
          raise_to(max_node, max);
        });
      },
      [&] {
        // Offsets and counts are 32 bits wide: refuse rather than wrap.
        if (edges.size() > kMaxAdjacencyId) {
          invalid("more than 4294967295 relationships in one direction");
        }
        loop_reporting_first_error(edges.size(), [&](std::size_t begin, std::size_t end) {
          std::uint64_t max = 0;
          edges.for_range(begin, end, [&](const Ends& e) {
            check_id(e.id, "relationship");
            check_name_id(e.type_id, names, "relationship", e.id);
            max = std::max(max, e.id);
          });
          raise_to(max_edge, max);
        });
      });
  return IdBounds{max_node.load(), max_edge.load()};
}

// Ids this close together are tracked in bit vectors and get compacted adjacency; sparser ones
// would size both by the largest id, so they go through the tables and per-node lists instead.
bool dense_ids(std::uint64_t max_id, std::size_t count) { return max_id <= 4 * count + 1024; }

AdjEntry entry_of(const Ends& e, bool outgoing) {
  return AdjEntry{static_cast<std::uint32_t>(e.id),
                  static_cast<std::uint32_t>(outgoing ? e.target : e.source), e.type_id};
}

bool by_edge_id(const AdjEntry& a, const AdjEntry& b) { return a.edge_id < b.edge_id; }

// One direction's lists as the rebuild lays them down, before Adjacency compacts them.
struct LaidDirection {
  std::vector<Adjacency::Offset> offsets;
  std::vector<AdjEntry> entries;
};

// Lays down the lists of owners below `bound` from `for_range(begin, end, body)`, which calls
// body(owner, entry) for every entry of the items [begin, end) of [0, items), in order. Each
// owner's run is counted, placed by a prefix sum and filled through a cursor of its own, then
// sorted by relationship id where the entries did not come in that order. With several workers
// the items are cut into pieces (`cut(k, pieces)` is where piece k starts, about `entries` / pieces
// entries each) that count and fill side by side, each with counters of its own, piece k's
// entries of an owner after those of the pieces before: every run holds its entries in item
// order, as one walk over all items lays them. The counters of all pieces together stay within a
// quarter of the entries' bytes, and one walk keeps its counters small enough for the caches.
template <class ForRange, class Cut>
LaidDirection lay_direction(std::uint64_t bound, std::size_t items, std::size_t entries,
                            const ForRange& for_range, const Cut& cut) {
  LaidDirection out;
  const auto workers =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t room = entries * sizeof(AdjEntry) / 4 / (std::max<std::uint64_t>(bound, 1) * 4);
  const std::size_t pieces = std::max<std::size_t>(1, std::min({workers, room, items}));
  // count[k * bound + owner]: piece k's entries of the owner, then its cursor. Each piece clears
  // its own counters, so fresh memory is first touched by the pieces side by side.
  auto count = std::make_unique_for_overwrite<std::uint32_t[]>(pieces * bound);
  std::vector<std::size_t> starts(pieces + 1, items);
  for (std::size_t k = 0; k < pieces; ++k) starts[k] = k == 0 ? 0 : cut(k, pieces);
  auto each_piece = [&](const auto& piece) {
    if (pieces == 1) {
      piece(0);
      return;
    }
    parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1),
                  [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t k = r.begin(); k != r.end(); ++k) piece(k);
                  });
  };
  // The entries never outnumber `entries`: room for them is made beside the counting, and the
  // list is cut to its length once that is known.
  parallel_jobs([&] { out.entries.resize(entries); },
                [&] {
                  each_piece([&](std::size_t k) {
                    std::uint32_t* mine = count.get() + k * bound;
                    std::fill(mine, mine + bound, 0);
                    for_range(starts[k], starts[k + 1],
                              [&](std::uint64_t owner, const AdjEntry&) { ++mine[owner]; });
                  });
                });
  out.offsets.resize(bound);
  std::uint64_t total = 0;
  for (std::uint64_t n = 0; n < bound; ++n) {
    std::uint64_t owned = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
      std::uint32_t& c = count[k * bound + n];
      const std::uint32_t here = c;
      c = static_cast<std::uint32_t>(owned);
      owned += here;
    }
    if (total + owned > kMaxAdjacencyId) {
      invalid("more than 4294967295 relationships in one direction");
    }
    out.offsets[n] = {static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(owned)};
    total += owned;
  }
  out.entries.resize(total);
  each_piece([&](std::size_t k) {
    std::uint32_t* mine = count.get() + k * bound;
    for_range(starts[k], starts[k + 1], [&](std::uint64_t owner, const AdjEntry& entry) {
      out.entries[out.offsets[owner].start + mine[owner]++] = entry;
    });
  });
  count.reset();
  parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 4096),
                [&](const tbb::blocked_range<std::uint64_t>& r) {
                  for (std::uint64_t n = r.begin(); n != r.end(); ++n) {
                    const auto run_begin = out.entries.begin() + out.offsets[n].start;
                    const auto run_end = run_begin + out.offsets[n].count;
                    if (!std::is_sorted(run_begin, run_end, by_edge_id)) {
                      std::sort(run_begin, run_end, by_edge_id);
                    }
                  }
                });
  return out;
}

// The lists of one direction laid down from the relationship list.
LaidDirection lay_from_list(const EdgeList& edges, std::uint64_t bound, bool outgoing) {
  return lay_direction(
      bound, edges.size(), edges.size(),
      [&](std::size_t begin, std::size_t end, const auto& body) {
        edges.for_range(begin, end, [&](const Ends& e) {
          const std::uint64_t owner = outgoing ? e.source : e.target;
          if (owner < bound) body(owner, entry_of(e, outgoing));
        });
      },
      [&](std::size_t k, std::size_t pieces) { return edges.size() * k / pieces; });
}

// The incoming lists laid down from the outgoing ones, which hold every relationship whose ends
// are both below the bound: the relationship list itself may be gone by then.
LaidDirection lay_incoming_from(const LaidDirection& outgoing, std::uint64_t bound) {
  // Pieces of about equal entries: a few nodes hold most relationships.
  const auto cut = [&](std::size_t k, std::size_t pieces) {
    const std::uint64_t at = outgoing.entries.size() * k / pieces;
    const auto it = std::partition_point(
        outgoing.offsets.begin(), outgoing.offsets.end(),
        [&](const Adjacency::Offset& o) { return std::uint64_t{o.start} + o.count <= at; });
    return static_cast<std::size_t>(it - outgoing.offsets.begin());
  };
  return lay_direction(
      bound, outgoing.offsets.size(), outgoing.entries.size(),
      [&](std::size_t begin, std::size_t end, const auto& body) {
        for (std::uint64_t n = begin; n < end; ++n) {
          const Adjacency::Offset o = outgoing.offsets[n];
          for (std::uint32_t i = o.start; i < o.start + o.count; ++i) {
            const AdjEntry& e = outgoing.entries[i];
            if (e.neighbor_id >= bound) continue;
            body(e.neighbor_id, AdjEntry{e.edge_id, static_cast<std::uint32_t>(n), e.type_id});
          }
        }
      },
      cut);
}

// The sources of the bare relationships, after those `sources` holds. Ids in ascending order (as
// a bulk import hands them out) are taken in pieces side by side, each piece into sources of its
// own that are then merged in piece order: a page filled by one piece comes out as the inserts in
// list order make it, and one that pieces share takes the later pieces' ids one by one in order.
void add_compact_sources(const std::vector<SnapshotBareEdge>& bare, CompactEdgeSources& sources) {
  const auto workers =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t pieces = std::min(workers, bare.size() / kCompactPiece);
  auto serial = [&] {
    for (const SnapshotBareEdge& e : bare) sources.insert_or_assign(e.id, e.source);
  };
  if (pieces <= 1) return serial();
  std::atomic<bool> ascending{true};
  parallel_loop(tbb::blocked_range<std::size_t>(1, bare.size(), kGrain),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  for (std::size_t i = r.begin(); i != r.end(); ++i) {
                    if (bare[i - 1].id >= bare[i].id) {
                      ascending.store(false, std::memory_order_relaxed);
                      return;
                    }
                  }
                });
  if (!ascending.load()) return serial();
  std::vector<CompactEdgeSources> parts(pieces);
  parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  for (std::size_t k = r.begin(); k != r.end(); ++k) {
                    const std::size_t end = bare.size() * (k + 1) / pieces;
                    for (std::size_t i = bare.size() * k / pieces; i < end; ++i) {
                      parts[k].insert_or_assign(bare[i].id, bare[i].source);
                    }
                  }
                });
  for (CompactEdgeSources& part : parts) sources.merge_from(std::move(part));
}

void check_bound(std::uint64_t bound) {
  if (bound > kMaxAdjacencyId + 1) {
    invalid("node-id bound " + std::to_string(bound) + " exceeds the largest supported id");
  }
}

// Each node's list is ordered by relationship id, which is creation order: a file holds
// relationships table by table, and a table's order changes with deletions, so the stored order
// would not survive a save.
Adjacency build_direction(const EdgeList& edges, std::uint64_t bound, bool outgoing,
                          bool compacted) {
  check_bound(bound);
  auto owner_of = [outgoing](const Ends& e) { return outgoing ? e.source : e.target; };
  if (!compacted) {
    std::vector<std::pair<std::uint64_t, AdjEntry>> items;
    items.reserve(edges.size());
    edges.for_range(0, edges.size(), [&](const Ends& e) {
      const std::uint64_t owner = owner_of(e);
      if (owner < bound) items.emplace_back(owner, entry_of(e, outgoing));
    });
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return by_edge_id(a.second, b.second); });
    Adjacency adjacency;
    for (const auto& [node, entry] : items) adjacency.push(node, entry);
    return adjacency;
  }
  const LaidDirection laid = lay_from_list(edges, bound, outgoing);
  return Adjacency(laid.offsets, laid.entries);
}

// Step 2 for one relationship in list order: both ends stored and the id not seen before.
class EndsAndIdsCheck {
 public:
  EndsAndIdsCheck(const GraphStore::NodeTable& nodes, const std::vector<bool>& node_present,
                  const IdBounds& bounds, bool dense_nodes, bool dense_edges)
      : nodes_(nodes),
        node_present_(node_present),
        bounds_(bounds),
        dense_nodes_(dense_nodes),
        dense_edges_(dense_edges) {}

  bool stored(std::uint64_t end) const {
    return !nodes_.empty() && end <= bounds_.max_node &&
           (dense_nodes_ ? node_present_[end] : nodes_.contains(end));
  }
  bool ends_stored(const Ends& e) const { return stored(e.source) && stored(e.target); }

  // The whole check in list order, one relationship after the other: the error it meets first
  // is the one reported.
  void serial(const EdgeList& edges) const {
    std::vector<bool> edge_seen(dense_edges_ && edges.size() != 0 ? bounds_.max_edge + 1 : 0);
    IdSet seen_sparse;
    edges.for_range(0, edges.size(), [&](const Ends& e) {
      if (!ends_stored(e)) {
        invalid("relationship " + std::to_string(e.id) + " connects a node that is not stored");
      }
      bool fresh = true;
      if (dense_edges_) {
        fresh = !edge_seen[e.id];
        edge_seen[e.id] = true;
      } else {
        fresh = seen_sparse.insert(e.id);
      }
      if (!fresh) invalid("relationship id " + std::to_string(e.id) + " is stored twice");
    });
  }

  // The same on the pool for dense ids; any failure is looked at again by the serial check,
  // which names the same relationship whatever the workers did.
  void run(const EdgeList& edges) const {
    if (!dense_edges_ || edges.size() == 0) return serial(edges);
    std::vector<std::uint64_t> seen(bounds_.max_edge / 64 + 1, 0);
    std::atomic<bool> failed{false};
    edges.for_all([&](const Ends& e) {
      const std::uint64_t bit = std::uint64_t{1} << (e.id & 63);
      const std::uint64_t before =
          std::atomic_ref(seen[e.id >> 6]).fetch_or(bit, std::memory_order_relaxed);
      if ((before & bit) != 0 || !ends_stored(e)) failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load()) serial(edges);
  }

 private:
  const GraphStore::NodeTable& nodes_;
  const std::vector<bool>& node_present_;
  IdBounds bounds_;
  bool dense_nodes_;
  bool dense_edges_;
};

}  // namespace

std::pair<Adjacency, Adjacency> rebuild_adjacency(const std::vector<SnapshotEdge>& edges,
                                                  std::uint64_t bound, bool compacted) {
  const std::vector<SnapshotBareEdge> none;
  const EdgeList list{edges, none};
  std::pair<Adjacency, Adjacency> out;
  parallel_jobs([&] { out.first = build_direction(list, bound, true, compacted); },
                [&] { out.second = build_direction(list, bound, false, compacted); });
  return out;
}

RebuiltStore rebuild_store(RebuildInput input) {
  std::vector<SnapshotNode>& nodes = input.nodes;
  std::vector<SnapshotEdge>& edges = input.edges;
  std::vector<SnapshotBareEdge>& bare = input.bare_edges;
  const EdgeList all{edges, bare};
  const std::uint32_t names = input.interner.size();
  const IdBounds bounds = check_records(nodes, all, names);
  const bool dense_nodes = dense_ids(bounds.max_node, nodes.size());
  const bool dense_edges = dense_ids(bounds.max_edge, all.size());
  const bool with_locations = input.with_locations;

  RebuiltStore out;
  GraphStoreParts parts;
  // Presence bits answer "is this node stored" and "was this relationship seen" without a hash
  // lookup per relationship.
  std::vector<bool> node_present(dense_nodes && !nodes.empty() ? bounds.max_node + 1 : 0);
  const std::uint64_t bound = nodes.empty() ? 0 : bounds.max_node + 1;
  GraphStore::KeyIdSet edge_keys;
  LaidDirection laid_outgoing;

  // Step 1: every table, set and list side by side; they share nothing but the read-only record
  // fields (the full relationship table moves only the properties out). The serial jobs each
  // take a worker while the adjacency loops spread over the rest.
  jobs_reporting_first_error(
      [&] {
        if (!with_locations) return;
        out.locations.nodes.reserve(nodes.size());
        for (const SnapshotNode& n : nodes)
          out.locations.nodes.insert_or_assign(n.record.id, n.location);
      },
      [&] {
        if (!with_locations) return;
        out.locations.edges.reserve(edges.size() + input.bare_locations.size());
        for (const SnapshotEdge& e : edges)
          out.locations.edges.insert_or_assign(e.record.id, e.location);
        for (std::size_t i = 0; i < bare.size() && i < input.bare_locations.size(); ++i)
          out.locations.edges.insert_or_assign(bare[i].id, input.bare_locations[i]);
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
        // Consecutive relationships mostly share their type: the set is looked up once per run.
        std::uint32_t last_type = 0;
        GraphStore::IdSet* members = nullptr;
        all.for_range(0, all.size(), [&](const Ends& e) {
          if (members == nullptr || e.type_id != last_type) {
            members = &parts.type_edges[e.type_id];
            last_type = e.type_id;
          }
          members->insert(e.id);
        });
      },
      [&] {
        for (const SnapshotEdge& e : edges) {
          if (!e.property_less) continue;
          parts.compact_sources.insert_or_assign(e.record.id,
                                                 static_cast<std::uint32_t>(e.record.source));
        }
        add_compact_sources(bare, parts.compact_sources);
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
      [&] {
        if (!dense_nodes) {
          parts.outgoing = build_direction(all, bound, true, false);
          parts.incoming = build_direction(all, bound, false, false);
          return;
        }
        // Outgoing only: the incoming lists are laid down from these once the relationship
        // list is gone, so that the two are never held at the same time.
        check_bound(bound);
        laid_outgoing = lay_from_list(all, bound, true);
      });
  nodes.clear();
  nodes.shrink_to_fit();
  input.bare_locations = {};

  // Step 2: every relationship's ends stored, and no id twice.
  EndsAndIdsCheck(parts.nodes, node_present, bounds, dense_nodes, dense_edges).run(all);
  edges.clear();
  edges.shrink_to_fit();
  bare.clear();
  bare.shrink_to_fit();
  if (dense_nodes) {
    const LaidDirection laid_incoming = lay_incoming_from(laid_outgoing, bound);
    parts.outgoing = Adjacency(laid_outgoing.offsets, laid_outgoing.entries);
    laid_outgoing = {};
    parts.incoming = Adjacency(laid_incoming.offsets, laid_incoming.entries);
  }
  for (std::uint64_t key : edge_keys) parts.property_key_ids.insert(key);
  parts.interner = std::move(input.interner);
  parts.next_node_id = input.next_node_id;
  parts.next_edge_id = input.next_edge_id;
  // The compact sources carry no ids to raise the counter from.
  if (!parts.compact_sources.empty()) {
    parts.next_edge_id = std::max(parts.next_edge_id, bounds.max_edge + 1);
  }
  parts.statistics = std::move(input.statistics);
  out.graph = GraphStore::assemble(std::move(parts));
  return out;
}

}  // namespace lumivale::core
