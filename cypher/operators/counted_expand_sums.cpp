// The counted steps' levels in any order: paths added up straight into a table over the id range,
// on the pool's workers where large, and the last level's paths only added up.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/counted_expand_walk.h"

namespace lumivale::cypher::operators {

using namespace counted;

bool CountedExpand::Walk::sum_level(const std::vector<CountedStep>& steps, std::size_t at,
                                    Carry& carry) {
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const CountedStep& step = steps[at];
  const bool last = at + 1 == steps.size();
  const bool next_apart = !last && steps[at + 1].apart;
  if (!step.filters.empty()) {
    // Filters asked of every node ahead of the walk only.
    decide(steps, at, carry);
    if (carry.decided.empty()) return false;
  }
  const bool decided = !step.filters.empty();
  const std::uint64_t limit = graph.next_node_id();
  if (nodes.size() * 64 < limit || limit > 4 * graph.node_count() + 4096) return false;
  carry.looped = 0;
  const auto ids = label_ids(step);
  if (!ids) {
    nodes.clear();
    paths.clear();
    return true;
  }
  const auto types = type_filters(graph, step.types);
  const bool both = step.direction == core::kBoth;
  std::vector<std::uint64_t> sums(limit, 0);
  const std::uint64_t table_bytes = limit * sizeof(std::uint64_t);
  held.add(table_bytes);
  using Loops = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  Loops loops;  // the paths over self-loops into each node, where the next step is apart
  // Where enough nodes are walked, chunks of them run on the pool, each adding into the shared
  // table with atomic adds: integer sums come out the same whatever order they are added in.
  bool walked = false;
  if (const core::GraphAccess* base = parallel_walk_view(graph, nodes.size()); base != nullptr) {
    const std::size_t chunks = walk_chunk_count(nodes.size());
    std::vector<Loops> chunk_loops(next_apart ? chunks : 0);
    std::atomic<bool> outside{false};
    try {
      run_walk_chunks(base, nodes.size(), chunks,
                      [&](std::size_t c, std::size_t begin, std::size_t end) {
                        if (!shared_sum_range(*base, step, types, carry, begin, end, limit, sums,
                                              next_apart ? &chunk_loops[c] : nullptr)) {
                          outside.store(true, std::memory_order_relaxed);
                        }
                      });
    } catch (...) {
      held.sub(table_bytes);
      throw;
    }
    walked = !outside.load();
    if (walked) {
      for (const Loops& part : chunk_loops) loops.insert(loops.end(), part.begin(), part.end());
    } else {
      // A node the table does not cover: the walk on this thread starts over.
      std::fill(sums.begin(), sums.end(), 0);
    }
  }
  if (!walked) {
    // The relationships of each node, read in batches small enough that the limits are asked often.
    constexpr std::size_t kSumBatch = 512;
    // A neighbour's sum is asked of the memory when its entry is read and added to a few entries
    // later: the sums are met all over the table.
    constexpr std::size_t kDelay = 16;
    std::array<std::pair<std::uint64_t, std::uint64_t>, kDelay> pending{};
    std::size_t queued = 0;
    const auto add_later = [&](std::uint64_t neighbour, std::uint64_t c) {
      __builtin_prefetch(&sums[neighbour], 1);
      auto& slot = pending[queued++ % kDelay];
      if (queued > kDelay) sums[slot.first] += slot.second;
      slot = {neighbour, c};
    };
    const auto drain = [&] {
      const std::size_t held_back = std::min(queued, kDelay);
      for (std::size_t k = queued - held_back; k < queued; ++k) {
        const auto& slot = pending[k % kDelay];
        sums[slot.first] += slot.second;
      }
      queued = 0;
    };
    try {
      for (std::size_t from = 0; from < nodes.size(); from += kSumBatch) {
        const std::size_t n = std::min(kSumBatch, nodes.size() - from);
        graph.visit_adjacent(std::span(nodes).subspan(from, n), step.direction,
                             [&](std::size_t i, core::AdjList out, core::AdjList in) {
                               const std::size_t b = from + i;
                               const std::uint64_t node = nodes[b];
                               const std::uint64_t count = paths[b];
                               const bool less_back = step.apart && carry.came_by.active();
                               const auto add = [&](core::AdjList list,
                                                    const std::optional<std::uint32_t>& type,
                                                    bool outgoing) {
                                 if (type) list = list.of_type(*type);
                                 for (const core::AdjEntry e : list) {
                                   if (type && e.type_id != *type) continue;
                                   // Both ways a self-loop is listed on both sides and walked once.
                                   if (both && !outgoing && e.neighbor_id == node) continue;
                                   std::uint64_t c = count;
                                   if (less_back) {
                                     const std::uint64_t back = carry.came_by.paths(
                                         node, e.neighbor_id, e.type_id, outgoing);
                                     if (back >= c) continue;
                                     c -= back;
                                   }
                                   add_later(e.neighbor_id, c);
                                   if (next_apart && e.neighbor_id == node)
                                     loops.emplace_back(node, c);
                                 }
                               };
                               for (const auto& type : types) {
                                 add(out, type, true);
                                 add(in, type, false);
                               }
                             });
        drain();
        eval::check_query_limits();
      }
    } catch (const core::GraphError& e) {
      held.sub(table_bytes);
      throw CypherError(e);
    } catch (...) {
      held.sub(table_bytes);
      throw;
    }
  }
  // The level's nodes with paths and labels, in id order.
  const EndLabels labels(graph, *ids, step.labels);
  // A node reached that was not listed when the level was decided is asked now, on this thread.
  bool unlisted = false;
  for (std::uint64_t id = 0; decided && !unlisted && id < limit; ++id) {
    unlisted = sums[id] != 0 && carry.decided_state(id) == 0;
  }
  std::optional<LevelFilters> late;
  if (unlisted) late.emplace(step.filters, layout, layout.slot_of(step.to));
  const auto admits = [&](std::uint64_t id) {
    if (!decided) return labels.admits(id);
    const std::uint8_t state = carry.decided_state(id);
    if (state != 0) return state == kAdmitted;
    return labels.admits(id) && late->admits(id, graph, layout);
  };
  std::vector<std::uint64_t> next;
  std::vector<std::uint64_t> next_paths;
  kept_ids(
      limit,
      parallel_walk_view(graph, limit) != nullptr && !unlisted && (decided || labels.list_now()),
      [&](std::uint64_t id) { return sums[id] != 0 && admits(id); },
      [&](std::uint64_t id) { return sums[id]; }, next, next_paths);
  // Only what reaches an admitted node goes on.
  for (const auto& [node, n] : loops) {
    if (admits(node)) carry.looped += n;
  }
  held.sub(table_bytes);
  nodes = std::move(next);
  paths = std::move(next_paths);
  return true;
}

bool CountedExpand::Walk::every_type(const std::vector<std::optional<std::uint32_t>>& types) const {
  if (types.size() == 1 && !types[0]) return true;
  std::uint64_t typed = 0;
  for (const auto& type : types) typed += graph.edge_count_with_type(graph.interner().name(*type));
  return typed == graph.edge_count();
}

void CountedExpand::Walk::count_last(const std::vector<CountedStep>& steps, std::size_t at,
                                     Carry& carry) {
  const CountedStep& step = steps[at];
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const auto ids = label_ids(step);
  std::uint64_t sum = 0;
  if (ids) {
    const auto types = type_filters(graph, step.types);
    // Labels every node carries admit every neighbour.
    const bool every = std::all_of(step.labels.begin(), step.labels.end(), [&](const auto& l) {
      return graph.node_count_with_label(l) == graph.node_count();
    });
    const EndLabels labels(graph, every ? std::vector<std::uint32_t>{} : *ids, step.labels);
    LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
    // One relationship can be both steps only as a self-loop when they go the same way round.
    const bool same_way = !step.apart || (at > 0 && steps[at - 1].direction == step.direction);
    if (filters.empty() && (every || step.labels.empty()) && step.direction != core::kBoth &&
        same_way && every_type(types)) {
      // Every entry of a node's list ends a path: its paths times the list's length, less the
      // paths that came in over a self-loop the step would take again.
      try {
        for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
          const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
          graph.visit_adjacent(std::span(nodes).subspan(from, n), step.direction,
                               [&](std::size_t i, const auto& out, const auto& in) {
                                 sum += paths[from + i] * (out.size() + in.size());
                               });
          eval::check_query_limits();
        }
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
      if (step.apart) sum -= carry.looped;
      *total += sum;
      nodes.clear();
      paths.clear();
      return;
    }
    decide(steps, at, carry);
    const bool decided = !carry.decided.empty();
    const bool less_back = step.apart && carry.came_by.active();
    if (const core::GraphAccess* base = parallel_walk_view(graph, nodes.size());
        base != nullptr && (filters.empty() || decided) && (decided || labels.list_now())) {
      // Chunks of the nodes on the pool, each adding up its own paths: their total is the same
      // whatever the order. A node not listed when the level was decided sends the level back
      // to this thread.
      const std::size_t chunks = walk_chunk_count(nodes.size());
      std::vector<std::uint64_t> sums(chunks, 0);
      std::atomic<bool> unlisted{false};
      run_walk_chunks(
          base, nodes.size(), chunks, [&](std::size_t k, std::size_t begin, std::size_t end) {
            std::uint64_t part = 0;
            std::uint32_t pulled = 0;
            walk_entries(*base, std::span(nodes).subspan(begin, end - begin), step.direction, types,
                         [&](std::size_t i, const core::AdjEntry& e, bool outgoing) {
                           if ((++pulled & 4095) == 0) eval::check_query_limits();
                           const std::size_t b = begin + i;
                           std::uint64_t count = paths[b];
                           if (less_back) {
                             count -= std::min(count, carry.came_by.paths(nodes[b], e.neighbor_id,
                                                                          e.type_id, outgoing));
                           }
                           if (count == 0) return;
                           if (decided) {
                             const std::uint8_t state = carry.decided_state(e.neighbor_id);
                             if (state == 0) unlisted.store(true, std::memory_order_relaxed);
                             if (state != kAdmitted) return;
                           } else if (!labels.admits(e.neighbor_id)) {
                             return;
                           }
                           part += count;
                         });
            sums[k] = part;
          });
      if (!unlisted.load()) {
        for (const std::uint64_t part : sums) sum += part;
        *total += sum;
        nodes.clear();
        paths.clear();
        return;
      }
    }
    std::optional<AdmitTable> admitted;
    if (!filters.empty()) {
      admitted.emplace(graph);
      held.add(admitted->bytes());
    }
    std::vector<Candidate>& batch = carry.batch;
    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < nodes.size(); from += kCandidateBatch) {
      const std::size_t n = std::min(kCandidateBatch, nodes.size() - from);
      candidates_of(graph, std::span(nodes).subspan(from, n), step.direction, types, batch);
      for (const Candidate& c : batch) {
        const std::size_t b = from + c.at;
        std::uint64_t count = paths[b];
        if (less_back) {
          count -= std::min(count, carry.came_by.paths(nodes[b], c.neighbour, c.type, c.outgoing));
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        if (count == 0) continue;
        if (admitted) {
          std::uint8_t& state = admitted->at(c.neighbour);
          if (state == 0) state = carry.decided_state(c.neighbour);
          if (state == 0) {
            state = labels.admits(c.neighbour) && filters.admits(c.neighbour, graph, layout)
                        ? kAdmitted
                        : kRefused;
          }
          if (state == kRefused) continue;
        } else if (!labels.admits(c.neighbour)) {
          continue;
        }
        sum += count;
      }
    }
    eval::check_query_limits();
    if (admitted) held.sub(admitted->bytes());
  }
  *total += sum;
  nodes.clear();
  paths.clear();
}

}  // namespace lumivale::cypher::operators
