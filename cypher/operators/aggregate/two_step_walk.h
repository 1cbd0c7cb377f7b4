// Two relationship steps walked as whole lists, not path by path: the plan shape of a pattern
// (a)-[r1]-(b)-[r2]-(c) whose end may be tested for labels, the steps of many nodes read from
// the graph in batches, per-node tables and the end-label test.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

struct TwoStep {
  const planner::ExpandFields* expand = nullptr;
  core::Direction direction = core::kOutgoing;
};

struct TwoSteps {
  TwoStep first;
  TwoStep second;
  std::vector<std::string> end_labels;
  // The second step may not take the first step's relationship again.
  bool apart = false;
};

// The two steps at `node` (under Filters that only test the end node's labels): one step over
// another, no variable-length range, nothing below binding the steps' relationships, middle or
// end node, the start bound below. None for any other shape.
std::optional<TwoSteps> two_steps_of(const planner::LogicalPlan* node);

// The type filters of a step: one per distinct known name in order, every type when none is
// named; a name the graph does not know has no relationships.
std::vector<std::optional<std::uint32_t>> type_filters(const core::GraphAccess& graph,
                                                       std::span<const std::string> types);
std::vector<std::optional<std::uint32_t>> step_type_filters(const core::GraphAccess& graph,
                                                            const planner::ExpandFields& step);

// The ids of the end labels; none when the graph does not know one of them (nothing matches).
std::optional<std::vector<std::uint32_t>> end_label_ids(const core::GraphAccess& graph,
                                                        const std::vector<std::string>& names);

// How many nodes the graph's views read in one call: large enough that the call costs nothing per
// node, small enough that a writer never waits long for the view's lock.
inline constexpr std::size_t kWalkBatch = 4096;

// The steps of each node of `nodes` in turn, in the order the expansion walks them (type after
// type for each node), each relationship once: both ways, a self-loop is listed twice and walked
// once. visit(position in `nodes`, list entry, whether the entry is listed going out of the node).
// Throws the graph's errors as CypherError.
template <class Visit>
void walk_entries(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                  core::Direction direction, const std::vector<std::optional<std::uint32_t>>& types,
                  Visit&& visit) {
  const bool both = direction == core::kBoth;
  std::vector<std::uint32_t> loops;  // both ways: the self-loops of the node being walked
  const auto list = [&](std::size_t at, core::AdjList entries,
                        const std::optional<std::uint32_t>& type, bool outgoing) {
    for (const core::AdjEntry& e : entries) {
      if (type && e.type_id != *type) continue;
      if (both && e.neighbor_id == nodes[at]) {
        // Listed on both sides; the outgoing side comes first.
        if (outgoing) {
          loops.push_back(e.edge_id);
        } else if (std::find(loops.begin(), loops.end(), e.edge_id) != loops.end()) {
          continue;
        }
      }
      visit(at, e, outgoing);
    }
  };
  try {
    for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
      const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
      graph.visit_adjacent(nodes.subspan(from, n), direction,
                           [&](std::size_t i, core::AdjList out, core::AdjList in) {
                             loops.clear();
                             for (const auto& type : types) {
                               list(from + i, out, type, true);
                               list(from + i, in, type, false);
                             }
                           });
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

// The same with visit(position in `nodes`, relationship, neighbour).
template <class Visit>
void walk_steps(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                core::Direction direction, const std::vector<std::optional<std::uint32_t>>& types,
                Visit&& visit) {
  walk_entries(graph, nodes, direction, types, [&](std::size_t at, const core::AdjEntry& e, bool) {
    visit(at, std::uint64_t{e.edge_id}, std::uint64_t{e.neighbor_id});
  });
}

// Walks over at least this many nodes may be cut into chunks walked on the pool.
inline constexpr std::size_t kParallelWalkNodes = 16384;

// The view pool workers may read through while the calling thread waits for them, none when a
// walk over `nodes` nodes should stay on this thread: one processor, no thread-shareable view
// under `graph`, or too few nodes to pay for waking the workers.
const core::GraphAccess* parallel_walk_view(const core::GraphAccess& graph, std::size_t nodes);

// One row per id of `ids` binding that node in `slot` (nothing else bound), appended to `out` in
// order; a long list's rows are made on the pool, a range per worker.
void append_node_rows(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::size_t slot, std::span<const std::uint64_t> ids,
                      std::vector<frame::Row>& out);

// How many consecutive ranges a parallel walk over `nodes` nodes is cut into: a few per worker so
// a slow one does not hold up the rest, at most kMaxWalkChunks.
inline constexpr std::size_t kMaxWalkChunks = 4096;
std::size_t walk_chunk_count(std::size_t nodes);

// Runs job(chunk, begin, end) for the `chunks` consecutive ranges of [0, count) on the pool, each
// with a copy of the statement's context (its deadline and memory limit hold in every chunk), and
// returns once all have finished. Chunks not yet started are skipped after one fails; the error of
// the earliest failed chunk is rethrown.
void run_walk_chunks(std::size_t count, std::size_t chunks,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job);

// The same over given consecutive ranges: job(range, cuts[range], cuts[range + 1]) for each range
// of `cuts` (ascending, from 0 to the count).
void run_walk_ranges(std::span<const std::size_t> cuts,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job);

// The same for jobs that read through `view` many times: each chunk keeps the stripe of the read
// view under it entered while it runs (core::hold_reads), so that its reads cost no entry each;
// nothing is held when `view` is null. A waiting writer gets through at the end of a chunk or at
// the statement checks inside it: a job that runs long checks the statement's limits at short
// intervals, and it waits for other threads only through the parallel helpers.
void run_walk_chunks(const core::GraphAccess* view, std::size_t count, std::size_t chunks,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job);
void run_walk_ranges(const core::GraphAccess* view, std::span<const std::size_t> cuts,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job);

// The ids below `limit` that keep(id) holds, ascending, into `ids`, and value(id) of each into
// `values`. With `pooled` the id range is cut into chunks on the pool, each counted first and
// then written at its place, so keep and value must only read shared state.
template <class Keep, class Value>
void kept_ids(std::uint64_t limit, bool pooled, Keep&& keep, Value&& value,
              std::vector<std::uint64_t>& ids, std::vector<std::uint64_t>& values) {
  ids.clear();
  values.clear();
  if (!pooled) {
    for (std::uint64_t id = 0; id < limit; ++id) {
      if (keep(id)) {
        ids.push_back(id);
        values.push_back(value(id));
      }
    }
    return;
  }
  const std::size_t chunks = walk_chunk_count(limit);
  std::vector<std::size_t> starts(chunks + 1, 0);
  run_walk_chunks(limit, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t n = 0;
    for (std::uint64_t id = begin; id < end; ++id) n += keep(id) ? 1 : 0;
    starts[c + 1] = n;
  });
  for (std::size_t c = 0; c < chunks; ++c) starts[c + 1] += starts[c];
  ids.resize(starts[chunks]);
  values.resize(starts[chunks]);
  run_walk_chunks(limit, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t at = starts[c];
    for (std::uint64_t id = begin; id < end; ++id) {
      if (!keep(id)) continue;
      ids[at] = id;
      values[at] = value(id);
      ++at;
    }
  });
}

// Where to cut `nodes` into at most `parts` consecutive ranges holding about the same number of
// steps `direction` takes from them, each node's visit counted as a few steps: cuts[0] = 0,
// ascending without repeats, the last one nodes.size(). A long walk is weighed from a sample of
// its nodes.
std::vector<std::size_t> step_cuts(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> nodes, core::Direction direction,
                                   std::size_t parts);

// Nodes walked per round of a partitioned walk, which bounds the steps filed at once.
inline constexpr std::size_t kWalkRoundNodes = 32768;

// The id ranges a partitioned walk hands its steps out by.
inline std::size_t walk_ranges() { return walk_chunk_count(kWalkRoundNodes); }

// The steps of `nodes` walked on the pool with no two workers updating the same node: workers
// walk chunks of `nodes` and file each step that offer(at, rel, neighbour, place, entry) keeps
// (filling `entry`; `place` is the step's place in its node's list; an offer taking two more
// arguments gets the relationship's type and whether it is listed going out of the node) under
// the id range of its neighbour; then the worker of each range calls take(range, neighbour, entry,
// order) for its steps in the order one thread walking `nodes` would meet them, `order` being the
// step's place in that whole walk and `range` the range's index, below walk_ranges(). So `take` may
// update per-node state of its neighbour without locks and see the steps as a sequential walk
// would; `offer` runs concurrently and may only read shared state. Rounds of kWalkRoundNodes nodes
// keep the filed steps bounded. False, with part of the steps taken, when a neighbour's id is not
// below `id_limit` (the caller's per-node tables do not cover it). Throws the graph's errors as
// CypherError.
template <class Entry, class Offer, class Take>
bool partitioned_walk(const core::GraphAccess& base, std::span<const std::uint64_t> nodes,
                      core::Direction direction,
                      const std::vector<std::optional<std::uint32_t>>& types,
                      std::uint64_t id_limit, Offer&& offer, Take&& take) {
  struct Filed {
    Entry entry;
    std::uint64_t neighbour;
    std::uint64_t local;  // the step's place in its chunk's walk
  };
  const std::size_t chunks_per_round = walk_chunk_count(kWalkRoundNodes);
  const std::size_t chunk = std::max<std::size_t>(1, kWalkRoundNodes / chunks_per_round);
  const std::size_t ranges = walk_ranges();
  const std::uint64_t range_ids = std::max<std::uint64_t>(1, (id_limit + ranges - 1) / ranges);
  // filed[chunk * ranges + range]: the chunk's steps into the range, in walk order.
  std::vector<std::vector<Filed>> filed(chunks_per_round * ranges);
  std::vector<std::uint64_t> walked(chunks_per_round);  // steps per chunk
  std::uint64_t order_base = 0;
  std::atomic<bool> outside{false};
  for (std::size_t round = 0; round < nodes.size(); round += kWalkRoundNodes) {
    const auto part = nodes.subspan(round, std::min(kWalkRoundNodes, nodes.size() - round));
    const std::size_t chunks = std::min(chunks_per_round, (part.size() + chunk - 1) / chunk);
    for (auto& list : filed) list.clear();
    if (round == 0) {
      // Reserved here, the lists live in this thread's heap, not spread over the workers' heaps
      // where freed memory would stay behind: room for half again the average step count.
      const double lists = direction == core::kBoth ? 2.0 : 1.0;
      const double per_node = lists * static_cast<double>(base.edge_count()) /
                              static_cast<double>(std::max<std::uint64_t>(1, base.node_count()));
      const auto reserve = static_cast<std::size_t>(
          1.5 * per_node * static_cast<double>(part.size()) /
              static_cast<double>(std::max<std::size_t>(1, chunks * ranges)) +
          16);
      for (auto& list : filed) list.reserve(reserve);
    }
    std::fill(walked.begin(), walked.end(), 0);
    run_walk_chunks(
        &base, part.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
          std::vector<Filed>* out = &filed[c * ranges];
          std::uint64_t local = 0;
          std::size_t last = ~std::size_t{0};
          std::uint64_t place = 0;
          const auto span = part.subspan(begin, end - begin);
          walk_entries(
              base, span, direction, types,
              [&](std::size_t at, const core::AdjEntry& e, bool outgoing) {
                if (at != last) {
                  last = at;
                  place = 0;
                }
                const std::uint64_t neighbour = e.neighbor_id;
                if (neighbour >= id_limit) {
                  outside.store(true, std::memory_order_relaxed);
                  return;
                }
                Filed f{Entry{}, neighbour, local++};
                bool kept = false;
                if constexpr (std::is_invocable_v<Offer&, std::size_t, std::uint64_t, std::uint64_t,
                                                  std::uint64_t, Entry&, std::uint32_t, bool>) {
                  kept = offer(round + begin + at, std::uint64_t{e.edge_id}, neighbour, place++,
                               f.entry, e.type_id, outgoing);
                } else {
                  kept = offer(round + begin + at, std::uint64_t{e.edge_id}, neighbour, place++,
                               f.entry);
                }
                if (kept) {
                  out[std::min<std::uint64_t>(neighbour / range_ids, ranges - 1)].push_back(
                      std::move(f));
                }
              });
          walked[c] = local;
        });
    if (outside.load()) return false;
    std::vector<std::uint64_t> chunk_base(chunks);
    for (std::size_t c = 0; c < chunks; ++c) {
      chunk_base[c] = order_base;
      order_base += walked[c];
    }
    run_walk_chunks(ranges, ranges, [&](std::size_t r, std::size_t, std::size_t) {
      for (std::size_t c = 0; c < chunks; ++c) {
        for (const Filed& f : filed[c * ranges + r]) {
          take(r, f.neighbour, f.entry, chunk_base[c] + f.local);
        }
      }
    });
  }
  return true;
}

// A value per node id: a table over the id range when ids are that dense (a look-up is then one
// memory access), else a map.
template <class T>
class PerNode {
 public:
  explicit PerNode(const core::GraphAccess& graph) {
    if (tabled(graph)) table_.assign(graph.next_node_id(), T{});
  }
  // For a walk that may meet few nodes (from a handful of starts): the values start in the map
  // and move to the table once they outnumber a sixteenth of the id range, so such a walk never
  // pays for setting the whole range up. References handed out before the move do not survive it.
  static PerNode growing(const core::GraphAccess& graph) {
    PerNode p;
    if (tabled(graph)) {
      p.range_ = graph.next_node_id();
      p.grow_at_ = std::max<std::uint64_t>(p.range_ / 16, 1);
    }
    return p;
  }
  // Whether the values of `graph` sit in a table over its id range, never in the map.
  static bool tabled(const core::GraphAccess& graph) {
    return graph.next_node_id() <= 4 * graph.node_count() + 4096;
  }
  T& operator[](std::uint64_t node) {
    if (node < table_.size()) return table_[node];
    if (grow_at_ != 0 && map_.size() >= grow_at_) {
      move_to_table();
      if (node < table_.size()) return table_[node];
    }
    return map_[node];
  }
  // The table over the id range (empty when the values sit in the map): workers may update
  // distinct or atomic cells of it at once.
  std::span<T> table() { return table_; }
  // Whether every value sits in the table, so the ids holding one can be listed in order.
  bool dense() const { return map_.empty(); }
  // With dense(): the ids whose value differs from T{}, ascending.
  std::vector<std::uint64_t> ids_set() const {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id = 0; id < table_.size(); ++id) {
      if (table_[id] != T{}) out.push_back(id);
    }
    return out;
  }

 private:
  PerNode() = default;
  // Ids the statement made after the range was taken stay in the map.
  void move_to_table() {
    grow_at_ = 0;
    table_.assign(range_, T{});
    for (auto it = map_.begin(); it != map_.end();) {
      if (it->first < range_) {
        table_[it->first] = std::move(it->second);
        it = map_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<T> table_;
  std::unordered_map<std::uint64_t, T> map_;
  std::uint64_t range_ = 0;    // growing(): the id range the table covers once it is made
  std::uint64_t grow_at_ = 0;  // growing(): the map's size at which it moves; 0 once moved or never
};

// Whether a node carries every end label: asked node by node, until the nodes asked about
// outnumber an eighth of the node ids; then, when ids are dense, from the label listings read
// once. A walk from one start asks a few thousand times and never pays for the listings; the
// listings are read when the walk asks, so they hold what the statement wrote before it.
class EndLabels {
 public:
  EndLabels(const core::GraphAccess& graph, std::vector<std::uint32_t> ids,
            const std::vector<std::string>& names);
  // Reads the label listings now where they would be read at all, so that admits() reads neither
  // the graph nor its own state afterwards and several threads may ask at once; false when it
  // still would (no table over the id range, or labels it cannot list).
  bool list_now() const {
    if (ids_.empty() || listed_) return true;
    if (list_after_ == 0) return false;
    list();
    return listed_;
  }
  bool admits(std::uint64_t node) const {
    if (ids_.empty()) return true;
    if (listed_) return node < members_.size() && members_[node] == ids_.size();
    if (++asked_ == list_after_) list();
    return std::all_of(ids_.begin(), ids_.end(),
                       [&](std::uint32_t l) { return graph_.has_label(node, l); });
  }

 private:
  void list() const;

  const core::GraphAccess& graph_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::string> names_;
  std::uint64_t list_after_ = 0;  // 0: never
  // Read on demand behind a const test: one walk's own state, never shared between threads.
  mutable std::uint64_t asked_ = 0;
  mutable std::vector<std::uint8_t> members_;  // how many of the labels, in order, a node carries
  mutable bool listed_ = false;
};

}  // namespace lumivale::cypher::operators
